// ListSerialPorts on a fake device tree: umockdev's testbed stands in for
// /sys and /dev, and the real code path (libudev, plain file calls) reads it.
// This program runs under umockdev's preload library; it starts itself again
// with the library when it was started without.
#include <gtest/gtest.h>
#include <umockdev.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ports/open_failure.h"
#include "ports/port_list.h"
#include "ports/port_list_format.h"

namespace {

constexpr const char kPreload[] = "libumockdev-preload.so.0";
// Run so, the program prints the port list and ends.
constexpr const char kPrintPortList[] = "--print-port-list";

// The fake machine, shared with the console's tests (test_ports.py): an FTDI
// adapter with a serial number and both kinds of stable name; a CDC-ACM
// modem without a serial number; the 8250 driver's slots: ttyS0 with no UART
// (type 0), ttyS2 (the kernel's console) and ttyS10 with one (type 4, a
// 16550A), ttyS1 on a PnP UART; ttys with nothing behind them (a virtual
// console, the pty master, /dev/console). machine.consoles is its
// /proc/consoles. serial_base is a machine whose kernel puts the serial
// core's controller and port devices between each legacy UART and its tty:
// ttyS3 and a slot without a UART (ttyS1) of the 8250 driver, ttyS0 on a
// PnP UART.
const std::string kData = VELMO_PORTS_TEST_DATA;

std::string FileText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

void WriteFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// A testbed with a machine's tree ("machine": machine.umockdev; "": none)
// and its /proc/consoles (empty when the machine has no .consoles file), so
// that nothing of this host's consoles is read.
class Testbed {
 public:
  explicit Testbed(const std::string& machine) {
    testbed_ = umockdev_testbed_new();
    GError* error = nullptr;
    if (!machine.empty()) {
      ok_ = umockdev_testbed_add_from_file(testbed_, (kData + "/" + machine + ".umockdev").c_str(),
                                           &error);
      if (!ok_) message_ = error != nullptr ? error->message : "add_from_file failed";
    }
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
    ::mkdir((root_ + "/proc").c_str(), 0755);
    SetProcConsoles(machine.empty() ? "" : FileText(kData + "/" + machine + ".consoles"));
  }
  ~Testbed() { g_object_unref(testbed_); }
  void SetProcConsoles(const std::string& text) { WriteFile(root_ + "/proc/consoles", text); }
  UMockdevTestbed* get() const { return testbed_; }
  const std::string& root() const { return root_; }
  bool ok() const { return ok_; }
  const std::string& message() const { return message_; }

 private:
  UMockdevTestbed* testbed_ = nullptr;
  std::string root_;
  bool ok_ = true;
  std::string message_;
};

class FakeTree : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testbed_.ok()) << testbed_.message(); }
  void TearDown() override {
    if (holder_ > 0) {
      ::kill(holder_, SIGTERM);
      int status = 0;
      while (::waitpid(holder_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (holder_stdin_ >= 0) ::close(holder_stdin_);
  }

  // A shell with `path` of the fake tree open on fd 3, as another program
  // would hold it, and the path on its command line; returns once it holds
  // it. The shell opens the port itself, after its exec: this process has
  // the testbed's threads, and a child that only forked may find one of
  // their locks taken for good.
  void Hold(const char* path) {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    holder_ = ::fork();
    if (holder_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // Gone with the test, also when the test itself dies.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execlp("sh", "sh", "-c", "exec 3<>\"$0\" && echo ready && read line", path,
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    holder_stdin_ = in[1];  // its end ends the shell
    char buf[16];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) < 0 && errno == EINTR) {
    }
    ::close(out[0]);
    ASSERT_GT(n, 0) << "the holder did not open " << path;
  }

  Testbed testbed_{"machine"};
  pid_t holder_ = -1;
  int holder_stdin_ = -1;
};

std::vector<std::string> Names(const std::vector<velmo::ports::SerialPortInfo>& ports) {
  std::vector<std::string> names;
  for (const auto& p : ports) names.push_back(p.name);
  return names;
}

TEST_F(FakeTree, ListsTheRealPortsInOrder) {
  const auto ports = velmo::ports::ListSerialPorts();
  // USB first; ttyS0 (no UART) and the ttys with no device behind are left
  // out; ttyS2 before ttyS10.
  ASSERT_EQ(Names(ports),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyS1",
                                      "/dev/ttyS2", "/dev/ttyS10"}));
  EXPECT_EQ(Names(velmo::ports::ListSerialPorts()), Names(ports));

  const velmo::ports::SerialPortInfo& acm = ports[0];
  EXPECT_EQ(acm.kernel_name, "ttyACM0");
  EXPECT_EQ(acm.driver, "cdc_acm");
  EXPECT_EQ(acm.vendor_id, "1e0e");
  EXPECT_EQ(acm.product_id, "9001");
  EXPECT_EQ(acm.manufacturer, "SimTech, Incorporated");
  EXPECT_EQ(acm.product, "SimTech SIM7600");
  EXPECT_EQ(acm.serial_number, "");
  EXPECT_EQ(acm.usb_location, "1-2");
  EXPECT_EQ(acm.stable_names,
            (std::vector<std::string>{"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"}));

  const velmo::ports::SerialPortInfo& ftdi = ports[1];
  EXPECT_EQ(ftdi.kernel_name, "ttyUSB0");
  EXPECT_EQ(ftdi.driver, "ftdi_sio");
  EXPECT_EQ(ftdi.vendor_id, "0403");
  EXPECT_EQ(ftdi.product_id, "6001");
  EXPECT_EQ(ftdi.manufacturer, "FTDI");
  EXPECT_EQ(ftdi.product, "FT232R USB UART");
  EXPECT_EQ(ftdi.serial_number, "A10K3ZQB");
  EXPECT_EQ(ftdi.usb_location, "1-1.4");
  EXPECT_EQ(ftdi.stable_names,
            (std::vector<std::string>{
                "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQB-if00-port0",
                "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0"}));

  const velmo::ports::SerialPortInfo& legacy = ports[2];
  EXPECT_EQ(legacy.driver, "serial");
  EXPECT_EQ(legacy.vendor_id, "");
  EXPECT_EQ(legacy.usb_location, "");
  EXPECT_TRUE(legacy.stable_names.empty());
  EXPECT_EQ(ports[3].driver, "serial8250");

  for (const auto& p : ports) {
    EXPECT_TRUE(p.holders_known) << p.name;
    EXPECT_FALSE(p.busy) << p.name;
    EXPECT_EQ(p.console, p.name == "/dev/ttyS2") << p.name;
  }

  // What --list-ports prints: a line per port, the name first.
  const std::string text = velmo::ports::FormatPortList(ports);
  EXPECT_EQ(text.rfind("/dev/ttyACM0 free ", 0), 0u) << text;
  EXPECT_NE(text.find("\n/dev/ttyUSB0 free kernel=ttyUSB0 driver=ftdi_sio usb=0403:6001 "
                      "manufacturer=FTDI product=\"FT232R USB UART\" serial=A10K3ZQB "
                      "location=1-1.4 by-id=/dev/serial/by-id/"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n/dev/ttyS2 console kernel=ttyS2 driver=serial8250\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n/dev/ttyS10 free kernel=ttyS10 driver=serial8250\n"),
            std::string::npos)
      << text;
}

// Either of the kernel's two lists makes a port the console.
TEST_F(FakeTree, ConsoleFromEitherList) {
  auto consoles = [] {
    std::vector<std::string> names;
    for (const auto& p : velmo::ports::ListSerialPorts(velmo::ports::PortHolders::kSkip))
      if (p.console) names.push_back(p.name);
    return names;
  };
  const char* kSysfs = "/sys/devices/virtual/tty/console";
  umockdev_testbed_set_attribute(testbed_.get(), kSysfs, "active", "tty0\n");
  EXPECT_EQ(consoles(), std::vector<std::string>{"/dev/ttyS2"}) << "from /proc/consoles";

  testbed_.SetProcConsoles("");
  EXPECT_EQ(consoles(), std::vector<std::string>{}) << "in neither";

  umockdev_testbed_set_attribute(testbed_.get(), kSysfs, "active", "tty0 ttyUSB0 ttyS1\n");
  EXPECT_EQ(consoles(), (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyS1"}))
      << "from sysfs";
}

// A device's strings reach the list escaped: a newline in the product
// forges no second port line, ESC, BEL, CR and backspace do not pass.
TEST_F(FakeTree, HostileAttributesStayInTheirLine) {
  const char* kUsb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4";
  umockdev_testbed_set_attribute(testbed_.get(), kUsb, "product",
                                 "UART\n/dev/ttyS9 free kernel=ttyS9");
  umockdev_testbed_set_attribute(testbed_.get(), kUsb, "manufacturer", "\x1b[2J\a\rF\bTDI");
  const std::string text = velmo::ports::FormatPortList(velmo::ports::ListSerialPorts());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (b >= 0x20 && b != 0x7F)) << static_cast<int>(b);
  }
  EXPECT_NE(text.find(" manufacturer=[1B][2J[07][CR]F[08]TDI product=\"UART[LF]/dev/ttyS9 free "
                      "kernel=ttyS9\" "),
            std::string::npos)
      << text;
}

TEST_F(FakeTree, PortHeldByAnotherProcessIsBusy) {
  Hold("/dev/ttyUSB0");
  ASSERT_GT(holder_, 0);
  const auto ports = velmo::ports::ListSerialPorts();
  ASSERT_EQ(ports.size(), 5u);
  const velmo::ports::SerialPortInfo& ftdi = ports[1];
  ASSERT_EQ(ftdi.name, "/dev/ttyUSB0");
  EXPECT_TRUE(ftdi.busy);
  ASSERT_EQ(ftdi.holders.size(), 1u);
  EXPECT_EQ(ftdi.holders[0].pid, holder_);
  EXPECT_EQ(ftdi.holders[0].name, "sh");
  EXPECT_FALSE(ports[0].busy);
  const std::string holder = "PID " + std::to_string(holder_) + " (sh)";
  EXPECT_NE(velmo::ports::FormatPortList(ports).find("/dev/ttyUSB0 busy (held by " + holder +
                                       ") kernel=ttyUSB0"),
            std::string::npos);

  // Opening it by its by-id name failed as busy: the holder is named.
  const std::string line = velmo::ports::ExplainOpenFailure(
      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQB-if00-port0", EBUSY, ports);
  EXPECT_NE(line.find(holder), std::string::npos) << line;
}

// An ordinary user cannot look into root's processes: a port one of them
// may hold is not called free.
TEST_F(FakeTree, OrdinaryUserIsToldWhoMayHoldAPort) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hold the port as another user";
  ::chmod(testbed_.root().c_str(), 0755);  // the listing user reads the fake tree
  Hold("/dev/ttyUSB0");
  ASSERT_GT(holder_, 0);

  // The listing user is this program again, started afresh as nobody: a
  // child that only forked would share this process's locks, which the
  // testbed's threads may hold at the fork.
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
      const char* argv[] = {"velmo_ports_tree_tests", kPrintPortList, nullptr};
      ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    }
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);

  // Other tests' holders of the same fake path may be named beside it.
  const size_t line = text.find("\n/dev/ttyUSB0 may be busy (may be held by ");
  ASSERT_NE(line, std::string::npos) << text;
  const std::string ftdi = text.substr(line + 1, text.find('\n', line + 1) - line - 1);
  EXPECT_NE(ftdi.find("PID " + std::to_string(holder_) + " (sh)"), std::string::npos) << ftdi;
  EXPECT_NE(ftdi.find("; `sudo fuser -v /dev/ttyUSB0` shows it) kernel=ttyUSB0 "),
            std::string::npos)
      << ftdi;
  EXPECT_EQ(text.rfind("/dev/ttyACM0 free ", 0), 0u) << text;
}

TEST_F(FakeTree, ModemManagerRuleUsesTheUsbIds) {
  const auto ports = velmo::ports::ListSerialPorts();
  velmo::ports::OpenFailureContext context;
  context.holders = std::vector<velmo::ports::PortHolder>{{812, "ModemManager"}};
  const std::string line = velmo::ports::ExplainOpenFailure(
      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQB-if00-port0", EBUSY, ports, context);
  EXPECT_NE(line.find("ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                      "ATTRS{serial}==\"A10K3ZQB\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""),
            std::string::npos)
      << line;
}

TEST_F(FakeTree, MissingPortNamesThoseThatExist) {
  const std::string line = velmo::ports::ExplainOpenFailure("/dev/ttyUSB1", ENOENT, velmo::ports::ListSerialPorts());
  // ttyS2 is the kernel's console in this tree: never offered.
  EXPECT_NE(line.find("are /dev/ttyACM0, /dev/ttyUSB0, /dev/ttyS1, /dev/ttyS10:"),
            std::string::npos)
      << line;
}

// Below the serial core's own devices (bound to its drivers "port" and
// "ctrl") the list names the UART's driver, as it does on older kernels.
TEST(SerialBaseTree, LegacyPortsNameTheDriverOfTheirUart) {
  Testbed tree("serial_base");
  ASSERT_TRUE(tree.ok()) << tree.message();
  const auto ports = velmo::ports::ListSerialPorts();
  ASSERT_EQ(Names(ports), (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS3"}));
  EXPECT_EQ(ports[0].driver, "serial");
  EXPECT_EQ(ports[1].driver, "serial8250");
  EXPECT_EQ(velmo::ports::FormatPortList(ports),
            "/dev/ttyS0 free kernel=ttyS0 driver=serial\n"
            "/dev/ttyS3 free kernel=ttyS3 driver=serial8250\n");
}

TEST(EmptyTree, NoPorts) {
  Testbed empty("");
  EXPECT_TRUE(velmo::ports::ListSerialPorts().empty());
  EXPECT_EQ(velmo::ports::FormatPortList(velmo::ports::ListSerialPorts()), "No serial ports found.\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr) {
    std::string value = kPreload;
    if (preload != nullptr && *preload != '\0') value += std::string(":") + preload;
    ::setenv("LD_PRELOAD", value.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    std::perror("re-running under umockdev's preload library");
    return 2;
  }
  if (argc == 2 && std::strcmp(argv[1], kPrintPortList) == 0) {
    const std::string text = velmo::ports::FormatPortList(velmo::ports::ListSerialPorts());
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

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

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ports/open_failure.h"
#include "ports/port_list.h"
#include "ports/port_list_format.h"

namespace {

constexpr const char kPreload[] = "libumockdev-preload.so.0";

// An FTDI adapter with a serial number and both kinds of stable name; a
// CDC-ACM modem without a serial number; the 8250 driver's slots: ttyS0 with
// no UART (type 0), ttyS1, ttyS2 and ttyS10 with one (type 4, a 16550A); and
// ttys with nothing behind them (a virtual console, the pty master).
constexpr const char kTree[] = R"(P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.0/ttyUSB0/tty/ttyUSB0
N: ttyUSB0
S: serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQB-if00-port0
S: serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0
E: DEVNAME=/dev/ttyUSB0
E: SUBSYSTEM=tty
E: MAJOR=188
E: MINOR=0
L: device=../../../ttyUSB0

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.0/ttyUSB0
E: DRIVER=ftdi_sio
E: SUBSYSTEM=usb-serial
L: driver=../../../../../../../../bus/usb-serial/drivers/ftdi_sio

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.0
E: DEVTYPE=usb_interface
E: DRIVER=ftdi_sio
E: SUBSYSTEM=usb
A: bInterfaceNumber=00
L: driver=../../../../../../bus/usb/drivers/ftdi_sio

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4
N: bus/usb/001/005
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=0403
A: idProduct=6001
A: manufacturer=FTDI
A: product=FT232R USB UART
A: serial=A10K3ZQB

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/tty/ttyACM0
N: ttyACM0
S: serial/by-path/pci-0000:00:14.0-usb-0:2:1.0
E: DEVNAME=/dev/ttyACM0
E: SUBSYSTEM=tty
E: MAJOR=166
E: MINOR=0
L: device=../../../1-2:1.0

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0
E: DEVTYPE=usb_interface
E: DRIVER=cdc_acm
E: SUBSYSTEM=usb
L: driver=../../../../../../bus/usb/drivers/cdc_acm

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2
N: bus/usb/001/006
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=1E0E
A: idProduct=9001
A: manufacturer=SimTech, Incorporated
A: product=SimTech SIM7600

P: /devices/platform/serial8250/tty/ttyS0
N: ttyS0
E: DEVNAME=/dev/ttyS0
E: SUBSYSTEM=tty
A: type=0
L: device=../../../serial8250

P: /devices/platform/serial8250/tty/ttyS10
N: ttyS10
E: DEVNAME=/dev/ttyS10
E: SUBSYSTEM=tty
A: type=4
L: device=../../../serial8250

P: /devices/platform/serial8250/tty/ttyS2
N: ttyS2
E: DEVNAME=/dev/ttyS2
E: SUBSYSTEM=tty
A: type=4
L: device=../../../serial8250

P: /devices/platform/serial8250
E: DRIVER=serial8250
E: SUBSYSTEM=platform
L: driver=../../../bus/platform/drivers/serial8250

P: /devices/pnp0/00:02/tty/ttyS1
N: ttyS1
E: DEVNAME=/dev/ttyS1
E: SUBSYSTEM=tty
A: type=4
L: device=../../../00:02

P: /devices/pnp0/00:02
E: DRIVER=serial
E: SUBSYSTEM=pnp
L: driver=../../../bus/pnp/drivers/serial

P: /devices/virtual/tty/tty0
N: tty0
E: DEVNAME=/dev/tty0
E: SUBSYSTEM=tty

P: /devices/virtual/tty/ptmx
N: ptmx
E: DEVNAME=/dev/ptmx
E: SUBSYSTEM=tty
)";

class FakeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed_ = umockdev_testbed_new();
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, kTree, &error))
        << (error != nullptr ? error->message : "");
  }
  void TearDown() override {
    if (holder_ > 0) {
      ::kill(holder_, SIGTERM);
      int status = 0;
      while (::waitpid(holder_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (testbed_ != nullptr) g_object_unref(testbed_);
  }

  // A `sleep` with `path` of the fake tree open, as another program would.
  void Hold(const char* path) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    holder_ = ::fork();
    if (holder_ == 0) {
      const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) ::_exit(127);
      // Gone with the test, also when the test itself dies.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    char c;
    while (::read(ready[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
  }

  UMockdevTestbed* testbed_ = nullptr;
  pid_t holder_ = -1;
};

std::vector<std::string> Names(const std::vector<SerialPortInfo>& ports) {
  std::vector<std::string> names;
  for (const auto& p : ports) names.push_back(p.name);
  return names;
}

TEST_F(FakeTree, ListsTheRealPortsInOrder) {
  const auto ports = ListSerialPorts();
  // USB first; ttyS0 (no UART) and the ttys with no device behind are left
  // out; ttyS2 before ttyS10.
  ASSERT_EQ(Names(ports),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyS1",
                                      "/dev/ttyS2", "/dev/ttyS10"}));
  EXPECT_EQ(Names(ListSerialPorts()), Names(ports));

  const SerialPortInfo& acm = ports[0];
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

  const SerialPortInfo& ftdi = ports[1];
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

  const SerialPortInfo& legacy = ports[2];
  EXPECT_EQ(legacy.driver, "serial");
  EXPECT_EQ(legacy.vendor_id, "");
  EXPECT_EQ(legacy.usb_location, "");
  EXPECT_TRUE(legacy.stable_names.empty());
  EXPECT_EQ(ports[3].driver, "serial8250");

  for (const auto& p : ports) {
    EXPECT_TRUE(p.holders_known) << p.name;
    EXPECT_FALSE(p.busy) << p.name;
  }

  // What --list-ports prints: a line per port, the name first.
  const std::string text = FormatPortList(ports);
  EXPECT_EQ(text.rfind("/dev/ttyACM0 free ", 0), 0u) << text;
  EXPECT_NE(text.find("\n/dev/ttyUSB0 free kernel=ttyUSB0 driver=ftdi_sio usb=0403:6001 "
                      "manufacturer=FTDI product=\"FT232R USB UART\" serial=A10K3ZQB "
                      "location=1-1.4 by-id=/dev/serial/by-id/"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n/dev/ttyS10 free kernel=ttyS10 driver=serial8250\n"),
            std::string::npos)
      << text;
}

TEST_F(FakeTree, PortHeldByAnotherProcessIsBusy) {
  Hold("/dev/ttyUSB0");
  ASSERT_GT(holder_, 0);
  const auto ports = ListSerialPorts();
  ASSERT_EQ(ports.size(), 5u);
  const SerialPortInfo& ftdi = ports[1];
  ASSERT_EQ(ftdi.name, "/dev/ttyUSB0");
  EXPECT_TRUE(ftdi.busy);
  ASSERT_EQ(ftdi.holders.size(), 1u);
  EXPECT_EQ(ftdi.holders[0].pid, holder_);
  EXPECT_EQ(ftdi.holders[0].name, "sleep");
  EXPECT_FALSE(ports[0].busy);
  EXPECT_NE(FormatPortList(ports).find("/dev/ttyUSB0 busy (held by " + std::to_string(holder_) +
                                       " sleep) kernel=ttyUSB0"),
            std::string::npos);

  // Opening it by its by-id name failed as busy: the holder is named.
  const std::string line = ExplainOpenFailure(
      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQB-if00-port0", EBUSY, ports);
  EXPECT_NE(line.find("PID " + std::to_string(holder_) + " (sleep)"), std::string::npos) << line;
}

TEST_F(FakeTree, ModemManagerRuleUsesTheUsbIds) {
  const auto ports = ListSerialPorts();
  OpenFailureContext context;
  context.holders = std::vector<PortHolder>{{812, "ModemManager"}};
  const std::string line = ExplainOpenFailure(
      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQB-if00-port0", EBUSY, ports, context);
  EXPECT_NE(line.find("ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                      "ENV{ID_MM_DEVICE_IGNORE}=\"1\""),
            std::string::npos)
      << line;
}

TEST_F(FakeTree, MissingPortNamesThoseThatExist) {
  const std::string line = ExplainOpenFailure("/dev/ttyUSB1", ENOENT, ListSerialPorts());
  EXPECT_NE(line.find("/dev/ttyACM0, /dev/ttyUSB0, /dev/ttyS1, /dev/ttyS2, /dev/ttyS10"),
            std::string::npos)
      << line;
}

TEST(EmptyTree, NoPorts) {
  UMockdevTestbed* testbed = umockdev_testbed_new();
  EXPECT_TRUE(ListSerialPorts().empty());
  EXPECT_EQ(FormatPortList(ListSerialPorts()), "No serial ports found.\n");
  g_object_unref(testbed);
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
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// A port's name: the forms each naming accepts, what each is shown, opened
// and compared as, and what is refused.
#include "serial/port_name.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <string>

#include "serial/serial_ops_factory.h"

namespace {

using velmo::PortName;
using velmo::PortSyntax;

TEST(PortName, AcceptedFormsAndWhatEachIsShownOpenedAndComparedAs) {
  const struct {
    PortSyntax syntax;
    const char* text;
    const char* kind;
    int com_number;
    const char* display;
    const char* device;
    const char* canonical;  // null: as the device
  } cases[] = {
      {PortSyntax::kWindows, "COM7", "com", 7, "COM7", "COM7", "COM7"},
      {PortSyntax::kWindows, "com7", "com", 7, "COM7", "COM7", "COM7"},
      {PortSyntax::kWindows, "\\\\.\\COM12", "com", 12, "COM12", "COM12", "COM12"},
      {PortSyntax::kWindows, "\\\\.\\com255", "com", 255, "COM255", "COM255", "COM255"},
      {PortSyntax::kWindows, "7", "com", 7, "COM7", "COM7", "COM7"},
      // Elsewhere a number is the COM port of the legacy tty, a path is a path
      // (also one that reads like a COM name: it is a file here).
      {PortSyntax::kPosix, "7", "com", 7, "COM7", "/dev/ttyS6", nullptr},
      {PortSyntax::kPosix, "/dev/ttyUSB0", "tty", 0, "/dev/ttyUSB0", "/dev/ttyUSB0", nullptr},
      {PortSyntax::kPosix, "/dev//./ttyACM1", "tty", 0, "/dev//./ttyACM1", "/dev//./ttyACM1",
       "/dev/ttyACM1"},
      {PortSyntax::kPosix, "/dev/serial/../ttyS1", "tty", 0, "/dev/serial/../ttyS1",
       "/dev/serial/../ttyS1", "/dev/ttyS1"},
  };
  for (const auto& c : cases) {
    PortName name;
    std::string error;
    ASSERT_TRUE(PortName::Parse(c.text, &name, &error, c.syntax)) << c.text << ": " << error;
    EXPECT_EQ(name.Kind(), c.kind) << c.text;
    EXPECT_EQ(name.ComNumber(), c.com_number) << c.text;
    EXPECT_EQ(name.Given(), c.text);
    EXPECT_EQ(name.Display(), c.display) << c.text;
    EXPECT_EQ(name.Device(), c.device) << c.text;
#ifdef _WIN32
    // Paths are resolved only where there are paths.
    if (c.syntax == PortSyntax::kPosix) continue;
#endif
    if (c.canonical) {
      EXPECT_EQ(name.Canonical(), c.canonical) << c.text;
    }
  }
}

TEST(PortName, UnknownNamesAreRefusedSayingWhatIsWrong) {
  const struct {
    PortSyntax syntax;
    const char* text;
    const char* error;  // as it reads after "--device "
  } cases[] = {
      {PortSyntax::kPosix, "", "needs a path"},
      {PortSyntax::kWindows, "", "needs a path"},
      {PortSyntax::kWindows, "/dev/ttyUSB0",
       "takes a COM port name on Windows (COM7, \\\\.\\COM12), not \"/dev/ttyUSB0\""},
      {PortSyntax::kWindows, "COM0",
       "takes a COM port name on Windows (COM7, \\\\.\\COM12), not \"COM0\""},
      {PortSyntax::kWindows, "COM256",
       "takes a COM port name on Windows (COM7, \\\\.\\COM12), not \"COM256\""},
      {PortSyntax::kWindows, "COM7x",
       "takes a COM port name on Windows (COM7, \\\\.\\COM12), not \"COM7x\""},
      {PortSyntax::kPosix, "0", "names no COM port: \"0\" (1 to 255)"},
      {PortSyntax::kPosix, "256", "names no COM port: \"256\" (1 to 255)"},
      {PortSyntax::kPosix, "telnet://modem:23",
       "names an unknown kind of port: \"telnet://modem:23\" (this build opens COM ports "
       "and tty paths)"},
      {PortSyntax::kWindows, "RFC2217://host:4000",
       "names an unknown kind of port: \"RFC2217://host:4000\" (this build opens COM ports)"},
  };
  for (const auto& c : cases) {
    PortName name;
    std::string error;
    EXPECT_FALSE(PortName::Parse(c.text, &name, &error, c.syntax)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_FALSE(name.Valid()) << c.text;
  }
}

TEST(PortName, TwoNamesOfOnePortCompareEqual) {
  auto parse = [](const char* text, PortSyntax syntax) {
    PortName name;
    std::string error;
    EXPECT_TRUE(PortName::Parse(text, &name, &error, syntax)) << text;
    return name;
  };
  EXPECT_EQ(parse("com7", PortSyntax::kWindows), parse("\\\\.\\COM7", PortSyntax::kWindows));
  EXPECT_EQ(parse("7", PortSyntax::kWindows), PortName::ComPort(7, PortSyntax::kWindows));
  EXPECT_NE(parse("COM7", PortSyntax::kWindows), parse("COM17", PortSyntax::kWindows));
  EXPECT_EQ(parse("2", PortSyntax::kPosix), parse("/dev/ttyS1", PortSyntax::kPosix));
  EXPECT_NE(parse("/dev/ttyUSB0", PortSyntax::kPosix), parse("/dev/ttyUSB1", PortSyntax::kPosix));
  EXPECT_FALSE(PortName::ComPort(0).Valid());
  EXPECT_FALSE(PortName::ComPort(256).Valid());
}

#ifndef _WIN32

// A pseudo-terminal and a stable link to it, as udev makes under
// /dev/serial/by-id, in a folder of the test's own.
class PortNameOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    pty_ = ::ptsname(master_);
    char dir[] = "/tmp/velmo-port-name-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    ASSERT_EQ(::mkdir((dir_ + "/serial").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir_ + "/serial/by-id").c_str(), 0700), 0);
    link_ = dir_ + "/serial/by-id/usb-FTDI_FT232R_USB_UART_AB0LX2Q9-if00-port0";
    // Relative, as udev writes them.
    ASSERT_EQ(::symlink(("../../../.." + pty_).c_str(), link_.c_str()), 0);
  }
  void TearDown() override {
    if (!link_.empty()) ::unlink(link_.c_str());
    if (!dir_.empty()) {
      ::rmdir((dir_ + "/serial/by-id").c_str());
      ::rmdir((dir_ + "/serial").c_str());
      ::rmdir(dir_.c_str());
    }
    if (master_ >= 0) ::close(master_);
  }

  int master_ = -1;
  std::string pty_, dir_, link_;
};

TEST_F(PortNameOnPty, ALinkIsShownAsGivenAndComparedAsTheDeviceItLeadsTo) {
  PortName pty, link;
  std::string error;
  ASSERT_TRUE(PortName::Parse(pty_, &pty, &error, PortSyntax::kPosix));
  ASSERT_TRUE(PortName::Parse(link_, &link, &error, PortSyntax::kPosix));
  EXPECT_EQ(pty.Canonical(), pty_);
  EXPECT_EQ(link.Canonical(), pty_);
  EXPECT_EQ(link.Display(), link_);
  EXPECT_EQ(link.Device(), link_);  // opened by the name the user gave
  EXPECT_EQ(link, pty);
}

TEST_F(PortNameOnPty, TheFactoryMakesOperationsThatOpenTheNamedTty) {
  PortName link;
  std::string error;
  ASSERT_TRUE(PortName::Parse(link_, &link, &error, PortSyntax::kPosix));
  std::unique_ptr<velmo::PortOps> ops = velmo::MakePortOps(link, {}, &error);
  ASSERT_NE(ops, nullptr) << error;
  EXPECT_EQ(ops->Number(), 1);
  const HANDLE port = ops->Ops().OpenComm("COM1", GENERIC_READ | GENERIC_WRITE, 0,
                                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(ops->Ops().CloseOne(port));

  // A single run's --port N with a path: the run names the port COMN.
  velmo::PortOpsOptions options;
  options.number = 5;
  ops = velmo::MakePortOps(link, options, &error);
  ASSERT_NE(ops, nullptr) << error;
  EXPECT_EQ(ops->Number(), 5);

  EXPECT_EQ(velmo::MakePortOps(PortName(), {}, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

#endif

}  // namespace

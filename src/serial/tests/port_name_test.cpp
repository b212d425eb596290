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

using velmo::serial::ParsePortName;
using velmo::serial::PortName;
using velmo::serial::PortSyntax;

TEST(PortName, AcceptedFormsAndWhatEachIsShownOpenedAndComparedAs) {
  const struct {
    velmo::serial::PortSyntax syntax;
    const char* text;
    const char* kind;
    // 0 for a name that is no COM port; valid COM numbers start at 1, so the two cannot be
    // confused.
    int com_number;
    const char* display;
    const char* device;
    const char* canonical;  // null: as the device
  } cases[] = {
      {velmo::serial::PortSyntax::kWindows, "COM7", "com", 7, "COM7", "COM7", "COM7"},
      {velmo::serial::PortSyntax::kWindows, "com7", "com", 7, "COM7", "COM7", "COM7"},
      {velmo::serial::PortSyntax::kWindows, "\\\\.\\COM12", "com", 12, "COM12", "COM12", "COM12"},
      {velmo::serial::PortSyntax::kWindows, "\\\\.\\com255", "com", 255, "COM255", "COM255", "COM255"},
      {velmo::serial::PortSyntax::kWindows, "7", "com", 7, "COM7", "COM7", "COM7"},
      // Elsewhere a number is the COM port of the legacy tty, a path is a path
      // (also one that reads like a COM name: it is a file here).
      {velmo::serial::PortSyntax::kPosix, "7", "com", 7, "COM7", "/dev/ttyS6", nullptr},
      {velmo::serial::PortSyntax::kPosix, "/dev/ttyUSB0", "tty", 0, "/dev/ttyUSB0", "/dev/ttyUSB0", nullptr},
      {velmo::serial::PortSyntax::kPosix, "/dev//./ttyACM1", "tty", 0, "/dev//./ttyACM1", "/dev//./ttyACM1",
       "/dev/ttyACM1"},
      {velmo::serial::PortSyntax::kPosix, "/dev/serial/../ttyS1", "tty", 0, "/dev/serial/../ttyS1",
       "/dev/serial/../ttyS1", "/dev/ttyS1"},
      // A network serial port, on every system: shown and opened as given,
      // compared by its server's host and port alone.
      {velmo::serial::PortSyntax::kPosix, "rfc2217://127.0.0.1:2000", "rfc2217", 0, "rfc2217://127.0.0.1:2000",
       "rfc2217://127.0.0.1:2000", "rfc2217://127.0.0.1:2000"},
      {velmo::serial::PortSyntax::kWindows, "rfc2217://127.0.0.1:2000", "rfc2217", 0,
       "rfc2217://127.0.0.1:2000", "rfc2217://127.0.0.1:2000", "rfc2217://127.0.0.1:2000"},
      {velmo::serial::PortSyntax::kPosix, "RFC2217://Cabinet-7.example:4001?timeout=10&ign_set_control",
       "rfc2217", 0, "RFC2217://Cabinet-7.example:4001?timeout=10&ign_set_control",
       "RFC2217://Cabinet-7.example:4001?timeout=10&ign_set_control",
       "rfc2217://cabinet-7.example:4001"},
      {velmo::serial::PortSyntax::kWindows, "rfc2217://[::1]:7001/", "rfc2217", 0, "rfc2217://[::1]:7001/",
       "rfc2217://[::1]:7001/", "rfc2217://[::1]:7001"},
      {velmo::serial::PortSyntax::kPosix, "rfc2217://[FE80::1:2]:1?timeout=0.25", "rfc2217", 0,
       "rfc2217://[FE80::1:2]:1?timeout=0.25", "rfc2217://[FE80::1:2]:1?timeout=0.25",
       "rfc2217://[fe80::1:2]:1"},
  };
  for (const auto& c : cases) {
    velmo::serial::PortName name;
    std::string error;
    // A row that does not parse ends the test, because the checks below would read a name that was
    // never set.
    ASSERT_TRUE(velmo::serial::ParsePortName(c.text, &name, &error, c.syntax)) << c.text << ": " << error;
    EXPECT_EQ(name.Kind(), c.kind) << c.text;
    EXPECT_EQ(name.ComNumber(), c.com_number) << c.text;
    // Given() keeps the text untouched even where Display() rewrites it: com7 stays com7 here and
    // is shown as COM7.
    EXPECT_EQ(name.Given(), c.text);
    EXPECT_EQ(name.Display(), c.display) << c.text;
    // The device keeps a path as typed, so /dev//./ttyACM1 is opened as such; only the canonical
    // form tidies it to /dev/ttyACM1.
    EXPECT_EQ(name.Device(), c.device) << c.text;
#ifdef _WIN32
    // Paths are resolved only where there are paths.
    if (c.syntax == velmo::serial::PortSyntax::kPosix) continue;
#endif
    if (c.canonical) {
      EXPECT_EQ(name.Canonical(), c.canonical) << c.text;
    }
  }
}

// Some rows sit just outside the accepted range, 0 and 256 around 1 to 255; others break the form,
// as COM7x does with its extra letter. The last two show that the list of what the build opens
// depends on the syntax: tty paths are named for POSIX only.
TEST(PortName, UnknownNamesAreRefusedSayingWhatIsWrong) {
  const struct {
    velmo::serial::PortSyntax syntax;
    const char* text;
    // Compared whole, with the refused text quoted inside, so a change of wording in the parser
    // has to be made in this table as well.
    const char* error;  // as it reads after "--device "
  } cases[] = {
      {velmo::serial::PortSyntax::kPosix, "", "needs a path"},
      {velmo::serial::PortSyntax::kWindows, "", "needs a path"},
      {velmo::serial::PortSyntax::kWindows, "/dev/ttyUSB0",
       "takes a COM port name on Windows (COM7, \\\\.\\COM12), not \"/dev/ttyUSB0\""},
      {velmo::serial::PortSyntax::kWindows, "COM0",
       "takes a COM port name on Windows (COM7, \\\\.\\COM12), not \"COM0\""},
      {velmo::serial::PortSyntax::kWindows, "COM256",
       "takes a COM port name on Windows (COM7, \\\\.\\COM12), not \"COM256\""},
      {velmo::serial::PortSyntax::kWindows, "COM7x",
       "takes a COM port name on Windows (COM7, \\\\.\\COM12), not \"COM7x\""},
      {velmo::serial::PortSyntax::kPosix, "0", "names no COM port: \"0\" (1 to 255)"},
      {velmo::serial::PortSyntax::kPosix, "256", "names no COM port: \"256\" (1 to 255)"},
      {velmo::serial::PortSyntax::kPosix, "telnet://modem:23",
       "names an unknown kind of port: \"telnet://modem:23\" (this build opens COM ports "
       "and tty paths)"},
      {velmo::serial::PortSyntax::kWindows, "ser2net://host:4000",
       "names an unknown kind of port: \"ser2net://host:4000\" (this build opens COM ports)"},
  };
  for (const auto& c : cases) {
    velmo::serial::PortName name;
    std::string error;
    EXPECT_FALSE(velmo::serial::ParsePortName(c.text, &name, &error, c.syntax)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    // A refusal must leave the name invalid too, so that a caller can tell from the name alone
    // that there is no port.
    EXPECT_FALSE(name.Valid()) << c.text;
  }
}

TEST(PortName, MalformedNetworkPortNamesAreRefusedSayingWhatIsWrong) {
  const struct {
    const char* text;
    const char* error;  // as it reads after "--device ", before the form
  } cases[] = {
      {"rfc2217://localhost", "names no TCP port after the host: \"rfc2217://localhost\""},
      {"rfc2217://", "names no TCP port after the host: \"rfc2217://\""},
      {"rfc2217://[::1]2000", "names no TCP port after the host: \"rfc2217://[::1]2000\""},
      {"rfc2217://localhost:", "names no TCP port from 1 to 65535: \"rfc2217://localhost:\""},
      {"rfc2217://localhost:0", "names no TCP port from 1 to 65535: \"rfc2217://localhost:0\""},
      {"rfc2217://localhost:65536",
       "names no TCP port from 1 to 65535: \"rfc2217://localhost:65536\""},
      {"rfc2217://localhost:+200",
       "names no TCP port from 1 to 65535: \"rfc2217://localhost:+200\""},
      {"rfc2217://host:2000/ttyS1",
       "names no TCP port from 1 to 65535: \"rfc2217://host:2000/ttyS1\""},
      {"rfc2217://:2000", "names no host: \"rfc2217://:2000\""},
      {"rfc2217://::1:2000",
       "has an IPv6 address without brackets: \"rfc2217://::1:2000\"; write rfc2217://[::1]:2000"},
      {"rfc2217://[::1:2000",
       "has an IPv6 address without its closing bracket: \"rfc2217://[::1:2000\""},
      {"rfc2217://[localhost]:2000",
       "has \"localhost\" in brackets, which is not an IPv6 address: "
       "\"rfc2217://[localhost]:2000\""},
      {"rfc2217://[1::2::3]:2000",
       "has \"1::2::3\" in brackets, which is not an IPv6 address: \"rfc2217://[1::2::3]:2000\""},
      {"rfc2217://[1:2:3:4:5:6:7]:2000",
       "has \"1:2:3:4:5:6:7\" in brackets, which is not an IPv6 address: "
       "\"rfc2217://[1:2:3:4:5:6:7]:2000\""},
      {"rfc2217://[12345::1]:2000",
       "has \"12345::1\" in brackets, which is not an IPv6 address: "
       "\"rfc2217://[12345::1]:2000\""},
      {"rfc2217://256.1.1.1:2000",
       "has \"256.1.1.1\" for its host, which is not a host name or an IPv4 address: "
       "\"rfc2217://256.1.1.1:2000\""},
      {"rfc2217://1.2.3:2000",
       "has \"1.2.3\" for its host, which is not a host name or an IPv4 address: "
       "\"rfc2217://1.2.3:2000\""},
      // The resolver's short, octal and hex forms of an address, refused
      // alike: one address has one spelling.
      {"rfc2217://127.1:2000",
       "has \"127.1\" for its host, which is not a host name or an IPv4 address: "
       "\"rfc2217://127.1:2000\""},
      {"rfc2217://0x7f.0.0.1:2000",
       "has \"0x7f.0.0.1\" for its host, which is not a host name or an IPv4 address: "
       "\"rfc2217://0x7f.0.0.1:2000\""},
      {"rfc2217://0X7F000001:2000",
       "has \"0X7F000001\" for its host, which is not a host name or an IPv4 address: "
       "\"rfc2217://0X7F000001:2000\""},
      {"rfc2217://2130706433:2000",
       "has \"2130706433\" for its host, which is not a host name or an IPv4 address: "
       "\"rfc2217://2130706433:2000\""},
      {"rfc2217://01.2.3.4:2000",
       "has \"01.2.3.4\" for its host, which is not a host name or an IPv4 address: "
       "\"rfc2217://01.2.3.4:2000\""},
      {"rfc2217://user@host:2000",
       "has \"user@host\" for its host, which is not a host name or an IPv4 address: "
       "\"rfc2217://user@host:2000\""},
      {"rfc2217://my host:2000",
       "has \"my host\" for its host, which is not a host name or an IPv4 address: "
       "\"rfc2217://my host:2000\""},
      {"rfc2217://host..example:2000",
       "has \"host..example\" for its host, which is not a host name or an IPv4 address: "
       "\"rfc2217://host..example:2000\""},
      {"rfc2217://host:2000?timeout",
       "gives a timeout that is not seconds above 0 and up to 60: \"rfc2217://host:2000?timeout\""},
      {"rfc2217://host:2000?timeout=0",
       "gives a timeout that is not seconds above 0 and up to 60: "
       "\"rfc2217://host:2000?timeout=0\""},
      {"rfc2217://host:2000?timeout=-1",
       "gives a timeout that is not seconds above 0 and up to 60: "
       "\"rfc2217://host:2000?timeout=-1\""},
      {"rfc2217://host:2000?timeout=61",
       "gives a timeout that is not seconds above 0 and up to 60: "
       "\"rfc2217://host:2000?timeout=61\""},
      {"rfc2217://host:2000?timeout=1.2345",
       "gives a timeout that is not seconds above 0 and up to 60: "
       "\"rfc2217://host:2000?timeout=1.2345\""},
      {"rfc2217://host:2000?timeout=3s",
       "gives a timeout that is not seconds above 0 and up to 60: "
       "\"rfc2217://host:2000?timeout=3s\""},
      {"rfc2217://host:2000?timeout=1&timeout=2",
       "gives timeout twice: \"rfc2217://host:2000?timeout=1&timeout=2\""},
      {"rfc2217://host:2000?ign_set_control=1",
       "gives ign_set_control a value, which it takes none of: "
       "\"rfc2217://host:2000?ign_set_control=1\""},
      {"rfc2217://host:2000?logging=debug",
       "has an option rfc2217:// ports do not know, \"logging=debug\": "
       "\"rfc2217://host:2000?logging=debug\""},
      {"rfc2217://host:2000?",
       "has an option rfc2217:// ports do not know, \"\": \"rfc2217://host:2000?\""},
  };
  // Each refusal of a network name ends with this reminder of the form, so the table leaves it out
  // and the comparison adds it.
  const std::string form = " (the form is rfc2217://HOST:PORT[?timeout=S&ign_set_control])";
  // Network names follow the same rules under both syntaxes, so each row is run twice and must
  // give the same words.
  for (velmo::serial::PortSyntax syntax : {velmo::serial::PortSyntax::kPosix, velmo::serial::PortSyntax::kWindows})
    for (const auto& c : cases) {
      velmo::serial::PortName name;
      std::string error;
      EXPECT_FALSE(velmo::serial::ParsePortName(c.text, &name, &error, syntax)) << c.text;
      EXPECT_EQ(error, c.error + form) << c.text;
      EXPECT_FALSE(name.Valid()) << c.text;
    }
}

TEST(PortName, TwoNamesOfOnePortCompareEqual) {
  // EXPECT is used because a fatal ASSERT needs a function that returns void, and this one returns
  // the name. A failed parse is reported and the name is handed back as it was left.
  auto parse = [](const char* text, velmo::serial::PortSyntax syntax) {
    velmo::serial::PortName name;
    std::string error;
    EXPECT_TRUE(velmo::serial::ParsePortName(text, &name, &error, syntax)) << text;
    return name;
  };
  // Neither the letter case nor the device prefix counts: both sides are COM7.
  EXPECT_EQ(parse("com7", velmo::serial::PortSyntax::kWindows), parse("\\\\.\\COM7", velmo::serial::PortSyntax::kWindows));
  // A bare number read by the parser and the same number given to ComPort must lead to one port.
  EXPECT_EQ(parse("7", velmo::serial::PortSyntax::kWindows), velmo::serial::PortName::ComPort(7, velmo::serial::PortSyntax::kWindows));
  EXPECT_NE(parse("COM7", velmo::serial::PortSyntax::kWindows), parse("COM17", velmo::serial::PortSyntax::kWindows));
  // The number 2 leads to /dev/ttyS1, one lower, which is the path on the other side.
  EXPECT_EQ(parse("2", velmo::serial::PortSyntax::kPosix), parse("/dev/ttyS1", velmo::serial::PortSyntax::kPosix));
  EXPECT_NE(parse("/dev/ttyUSB0", velmo::serial::PortSyntax::kPosix), parse("/dev/ttyUSB1", velmo::serial::PortSyntax::kPosix));
  // The case of scheme and host, the option and the closing slash all differ; the same host and
  // port make the names equal.
  EXPECT_EQ(parse("rfc2217://Host:2000?timeout=5", velmo::serial::PortSyntax::kPosix),
            parse("RFC2217://host:2000/", velmo::serial::PortSyntax::kPosix));
  EXPECT_NE(parse("rfc2217://host:2000", velmo::serial::PortSyntax::kPosix),
            parse("rfc2217://host:2001", velmo::serial::PortSyntax::kPosix));
  // Outside 1 to 255 ComPort gives an invalid name; it neither clamps nor wraps the number.
  EXPECT_FALSE(velmo::serial::PortName::ComPort(0).Valid());
  EXPECT_FALSE(velmo::serial::PortName::ComPort(256).Valid());
}

#ifndef _WIN32

// A pseudo-terminal and a stable link to it, as udev makes under
// /dev/serial/by-id, in a folder of the test's own.
class PortNameOnPty : public ::testing::Test {
 protected:
  // gtest runs TearDown even when an assertion here fails. The members therefore keep their empty
  // values until their step is reached, and TearDown goes by them.
  void SetUp() override {
    // O_NOCTTY keeps the new terminal from becoming the controlling one of the test process.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    // Both this and unlockpt must come before the slave side is opened; a slave that is still
    // locked cannot be.
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    // ptsname returns a pointer to storage that a later call may overwrite, so the text is copied
    // at once.
    pty_ = ::ptsname(master_);
    // mkdtemp writes the unique name over the X's, hence a writable array and not a pointer to a
    // literal.
    char dir[] = "/tmp/velmo-port-name-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    ASSERT_EQ(::mkdir((dir_ + "/serial").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir_ + "/serial/by-id").c_str(), 0700), 0);
    // The link's target counts from the folder that holds the link. Four steps up from by-id lead
    // to serial, the test's own folder, /tmp and then the root, where the absolute path of the pty
    // is joined on.
    link_ = dir_ + "/serial/by-id/usb-FTDI_FT232R_USB_UART_AB0LX2Q9-if00-port0";
    // Relative, as udev writes them.
    ASSERT_EQ(::symlink(("../../../.." + pty_).c_str(), link_.c_str()), 0);
  }
  // Works from the inside out, as rmdir removes only empty folders. An empty string or -1 marks a
  // step that SetUp did not reach.
  void TearDown() override {
    if (!link_.empty()) ::unlink(link_.c_str());
    if (!dir_.empty()) {
      ::rmdir((dir_ + "/serial/by-id").c_str());
      ::rmdir((dir_ + "/serial").c_str());
      ::rmdir(dir_.c_str());
    }
    if (master_ >= 0) ::close(master_);
  }

  // Held open for the whole test, because the slave can be opened by its path only while the
  // master exists.
  int master_ = -1;
  std::string pty_, dir_, link_;
};

TEST_F(PortNameOnPty, ALinkIsShownAsGivenAndComparedAsTheDeviceItLeadsTo) {
  velmo::serial::PortName pty, link;
  std::string error;
  ASSERT_TRUE(velmo::serial::ParsePortName(pty_, &pty, &error, velmo::serial::PortSyntax::kPosix));
  ASSERT_TRUE(velmo::serial::ParsePortName(link_, &link, &error, velmo::serial::PortSyntax::kPosix));
  EXPECT_EQ(pty.Canonical(), pty_);
  EXPECT_EQ(link.Canonical(), pty_);
  EXPECT_EQ(link.Display(), link_);
  EXPECT_EQ(link.Device(), link_);  // opened by the name the user gave
  // The two names were given, shown and opened differently; they are equal because they lead to
  // one device.
  EXPECT_EQ(link, pty);
}

TEST_F(PortNameOnPty, TheFactoryMakesOperationsThatOpenTheNamedTty) {
  velmo::serial::PortName link;
  std::string error;
  ASSERT_TRUE(velmo::serial::ParsePortName(link_, &link, &error, velmo::serial::PortSyntax::kPosix));
  std::unique_ptr<velmo::serial::PortOps> ops = velmo::serial::MakePortOps(link, {}, &error);
  ASSERT_NE(ops, nullptr) << error;
  // With no number in the options, a path gets port number 1, and the caller then opens it as
  // COM1.
  EXPECT_EQ(ops->Number(), 1);
  // The COM name is only what the caller calls the port. The operations were made for the link, so
  // the open goes to the pty behind it.
  const HANDLE port = ops->Ops().OpenComm("COM1", GENERIC_READ | GENERIC_WRITE, 0,
                                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  // Closed before ops is assigned anew, which destroys the operations that the handle came from.
  EXPECT_TRUE(ops->Ops().CloseOne(port));

  // A single run's --port N with a path: the run names the port COMN.
  velmo::serial::PortOpsOptions options;
  options.number = 5;
  ops = velmo::serial::MakePortOps(link, options, &error);
  ASSERT_NE(ops, nullptr) << error;
  EXPECT_EQ(ops->Number(), 5);

  // A default-made name is invalid. The factory answers it with null and an error text, not with
  // operations that would fail later.
  EXPECT_EQ(velmo::serial::MakePortOps(velmo::serial::PortName(), {}, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

#endif

}  // namespace

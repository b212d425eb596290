/*
 * Checks the sentences a user reads when a port cannot be opened, mostly by searching them for
 * fragments. The table tests fill Case rows with a device, an error code, a port list and a
 * context made by the small helpers, and Check runs ExplainOpenFailure on each row; the error is
 * handed in, not provoked. The fixture further down makes temporary files, links and a
 * pseudo-terminal, because there the answer also depends on what the path is. One of its tests
 * drops root in a forked child to get a real permission error.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ports/open_failure.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using velmo::serial::SystemErrorKind;

// The kernel name is what follows the last slash: in "/dev/ttyUSB0" that slash is at 4, so
// substr(5) gives "ttyUSB0". "COM12" has none, and npos + 1 wraps to 0, which keeps the whole
// name.
velmo::ports::SerialPortInfo UsbPort(const char* name, const char* vid, const char* pid) {
  velmo::ports::SerialPortInfo p;
  p.name = name;
  p.kernel_name = std::string(name).substr(std::string(name).rfind('/') + 1);
  p.vendor_id = vid;
  p.product_id = pid;
  return p;
}

// Leaves the USB ids empty, so a udev rule for this port has to match by kernel name. That name is
// passed in because "\Device\Serial0" cannot be derived from "COM1".
velmo::ports::SerialPortInfo LegacyPort(const char* name, const char* kernel) {
  velmo::ports::SerialPortInfo p;
  p.name = name;
  p.kernel_name = kernel;
  return p;
}

velmo::ports::SerialPortInfo Console(const char* name, const char* kernel) {
  velmo::ports::SerialPortInfo p = LegacyPort(name, kernel);
  p.console = true;
  return p;
}

// One row of a table. `error` is an errno or a Win32 code, depending on `context.error_kind`;
// `present` is the port list the line may draw suggestions and USB ids from.
struct Case {
  const char* what;
  std::string device;
  int error;
  std::vector<velmo::ports::SerialPortInfo> present;
  velmo::ports::OpenFailureContext context;
  std::vector<std::string> says;      // each must appear in the line
  std::vector<std::string> not_says;  // none may
};

// The whole line goes into the trace, so a failed row shows what was really said. Fragments are
// searched for one by one: their order in the line is not checked, but the line must hold no
// newline.
void Check(const Case& c) {
  const std::string line = velmo::ports::ExplainOpenFailure(c.device, c.error, c.present, c.context);
  SCOPED_TRACE(std::string(c.what) + ": " + line);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  for (const auto& s : c.says) EXPECT_NE(line.find(s), std::string::npos) << "missing: " << s;
  for (const auto& s : c.not_says) EXPECT_EQ(line.find(s), std::string::npos) << "has: " << s;
}

// Processes known to have the port open, and the owner of its lock file; the cases without a lock
// file leave `lock_pid` at 0.
velmo::ports::OpenFailureContext Holders(std::vector<velmo::ports::PortHolder> holders, int lock_pid = 0,
                           SystemErrorKind kind = SystemErrorKind::kErrno) {
  velmo::ports::OpenFailureContext c;
  c.holders = std::move(holders);
  c.lock_holder_pid = lock_pid;
  c.error_kind = kind;
  return c;
}

// Starts from an empty Holders, so the line has only processes that may have the port open to go
// by, and must word them as a possibility.
velmo::ports::OpenFailureContext MayHold(std::vector<velmo::ports::PortHolder> possible) {
  velmo::ports::OpenFailureContext c = Holders({});
  c.possible_holders = std::move(possible);
  return c;
}

// The kind is set explicitly because the same number means different things: 5 is EIO as an errno
// on Linux, but access denied as a Win32 code.
velmo::ports::OpenFailureContext Errno() {
  velmo::ports::OpenFailureContext c;
  c.error_kind = SystemErrorKind::kErrno;
  return c;
}

velmo::ports::OpenFailureContext Win32() {
  velmo::ports::OpenFailureContext c;
  c.error_kind = SystemErrorKind::kWin32;
  return c;
}

// The advice for a busy port with no holder found depends on who runs the test: root is told that
// no process here has it, others are pointed to `sudo fuser`.
bool IsRoot() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

// The order matters: tests take entries 0 and 2 by index, and the first missing-port case expects
// the three names in just this sequence. Two ports have USB ids and the last has none, which gives
// both forms of udev rule.
const std::vector<velmo::ports::SerialPortInfo> kLinuxPorts = {
    UsbPort("/dev/ttyUSB0", "0403", "6001"), UsbPort("/dev/ttyACM0", "1e0e", "9001"),
    LegacyPort("/dev/ttyS1", "ttyS1")};

TEST(ExplainOpenFailure, MissingAndBusyByErrno) {
  // A copy of the first adapter with a by-id name, so a device given by that name can be found in
  // the list and its rule written with 0403 and 6001.
  velmo::ports::SerialPortInfo by_id = kLinuxPorts[0];
  by_id.stable_names = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQB-if00-port0"};
  // Some rows pin down precedence. A lock holder makes the port "in use" even when the error is
  // EIO, and a process that is both lock holder and opener is named once, without the lock file.
  // In the row with the raw name, the escape byte must come out as [1B] and the carriage return as
  // [CR].
  const Case cases[] = {
      {"missing, others present", "/dev/ttyUSB3", ENOENT, kLinuxPorts, Errno(),
       {"/dev/ttyUSB3 does not exist", "/dev/ttyUSB0, /dev/ttyACM0, /dev/ttyS1"}, {}},
      {"missing, none present", "/dev/ttyUSB3", ENOENT, {}, Errno(),
       {"/dev/ttyUSB3 does not exist", "no serial port is present", "plug"}, {}},
      {"node without hardware", "/dev/ttyS3", ENXIO, kLinuxPorts, Errno(),
       {"/dev/ttyS3 has no device behind it", "/dev/ttyUSB0"}, {}},
      {"held by a terminal program", "/dev/ttyUSB0", EBUSY, kLinuxPorts,
       Holders({{4242, "minicom"}}), {"in use by another program", "PID 4242 (minicom)", "close"},
       {"ModemManager"}},
      {"flock taken, two holders", "/dev/ttyUSB0", EWOULDBLOCK, kLinuxPorts,
       Holders({{10, "screen"}, {11, "picocom"}}), {"PID 10 (screen), PID 11 (picocom)"}, {}},
      {"ModemManager on a USB adapter, by a by-id name", by_id.stable_names[0], EBUSY, {by_id},
       Holders({{812, "ModemManager"}}),
       {"held by PID 812 (ModemManager)",
        "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"",
        "/etc/udev/rules.d/", "udevadm control --reload-rules"},
       {}},
      {"ModemManager among others on a legacy port", "/dev/ttyS1", EBUSY, kLinuxPorts,
       Holders({{77, "cat"}, {812, "ModemManager"}}),
       {"PID 812 (ModemManager)", "KERNEL==\"ttyS1\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
       {"idVendor"}},
      {"lock file of another process", "/dev/ttyUSB0", EBUSY, kLinuxPorts, Holders({}, 999999),
       {"PID 999999", "lock file"}, {}},
      {"lock holder also has it open: named once", "/dev/ttyUSB0", EBUSY, kLinuxPorts,
       Holders({{4242, "minicom"}}, 4242), {"PID 4242 (minicom); close"}, {"lock file"}},
      {"lock holder whatever the error", "/dev/ttyUSB0", EIO, kLinuxPorts, Holders({}, 999999),
       {"in use by another program", "PID 999999"}, {}},
      {"busy, holder not found", "/dev/ttyUSB0", EBUSY, kLinuxPorts, Holders({}),
       {"/dev/ttyUSB0 is in use", IsRoot() ? "no process here" : "sudo fuser -v /dev/ttyUSB0"},
       {}},
      {"an unseen ModemManager may hold it", "/dev/ttyUSB0", EBUSY, kLinuxPorts,
       MayHold({{812, "ModemManager"}}),
       {"/dev/ttyUSB0 is in use by another program, which this user cannot look into; it may "
        "be held by PID 812 (ModemManager) (`sudo fuser -v /dev/ttyUSB0` shows it)",
        "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
       {}},
      {"an unseen terminal program may hold it", "/dev/ttyS1", EBUSY, kLinuxPorts,
       MayHold({{4242, "minicom"}}),
       {"may be held by PID 4242 (minicom) (`sudo fuser -v /dev/ttyS1` shows it); close"},
       {"udev"}},
      {"a holder's name cannot reach the terminal raw", "/dev/ttyS1", EBUSY, kLinuxPorts,
       Holders({{6696, "\x1b[2J\x1b[H\rok"}}), {"PID 6696 ([1B][2J[1B][H[CR]ok)"}, {"\x1b"}},
      {"missing, one present", "/dev/ttyUSB3", ENOENT, {kLinuxPorts[2]}, Errno(),
       {"the only serial port present is /dev/ttyS1"}, {}},
      // The kernel's console is never offered in place of the port asked for.
      {"missing, the console and one other present", "/dev/ttyUSB3", ENOENT,
       {Console("/dev/ttyS0", "ttyS0"), kLinuxPorts[2]}, Errno(),
       {"the only serial port present is /dev/ttyS1"}, {"ttyS0"}},
      {"missing, only the console present", "/dev/ttyUSB3", ENOENT,
       {Console("/dev/ttyS0", "ttyS0")}, Errno(),
       {"no serial port is present besides the kernel's console (/dev/ttyS0): plug"},
       {"only serial port"}},
      {"anything else", "/dev/ttyUSB0", EIO, kLinuxPorts, Errno(),
       {"Could not open /dev/ttyUSB0", std::strerror(EIO), "errno"}, {}},
  };
  for (const auto& c : cases) Check(c);
}

#ifndef _WIN32
// The pids run from 1000 to 2999, 2000 holders in all. The first five, 1000 to 1004, are named and
// the other 1995 only counted, whether they surely or only possibly hold the port. HoldersText
// cuts at the same point: six holders give five names "and 1 more".
TEST(ExplainOpenFailure, ALineNamesAFewHoldersAndCountsTheRest) {
  std::vector<velmo::ports::PortHolder> many;
  for (int pid = 1000; pid < 3000; ++pid) many.push_back({pid, "worker-with-a-long-name"});
  for (const auto& context : {Holders(many), MayHold(many)}) {
    const std::string line = velmo::ports::ExplainOpenFailure("/dev/ttyUSB0", EBUSY, kLinuxPorts,
                                                               context);
    EXPECT_NE(line.find("PID 1000 (worker-with-a-long-name), PID 1001"), std::string::npos)
        << line;
    EXPECT_NE(line.find("PID 1004 (worker-with-a-long-name) and 1995 more"), std::string::npos)
        << line;
    EXPECT_EQ(line.find("PID 1005"), std::string::npos) << line;
    EXPECT_LT(line.size(), 600u) << line;
  }
  // And the list of ports too.
  EXPECT_EQ(velmo::ports::HoldersText({many.begin(), many.begin() + 6}),
            "PID 1000 (worker-with-a-long-name), PID 1001 (worker-with-a-long-name), "
            "PID 1002 (worker-with-a-long-name), PID 1003 (worker-with-a-long-name), "
            "PID 1004 (worker-with-a-long-name) and 1 more");
}

// The full text is compared here, so any change of wording shows up. The adapter has a serial
// number, which adds ATTRS{serial} to the rule, and the escape byte in the bus error must be
// printed as [1B].
TEST(ExplainOpenFailure, ModemManagerWouldNotLetGo) {
  velmo::ports::SerialPortInfo adapter = kLinuxPorts[0];
  adapter.serial_number = "A10K3ZQB";
  const std::string line = velmo::ports::ModemManagerRefusedLine(
      "/dev/ttyUSB0", "org.freedesktop.DBus.Error.AccessDenied: not allowed\x1b[2J", {adapter});
  EXPECT_EQ(line,
            "/dev/ttyUSB0 belongs to a modem that ModemManager manages, and ModemManager would "
            "not let go of it for this user (org.freedesktop.DBus.Error.AccessDenied: not "
            "allowed[1B][2J): run the tool with `sudo`, or, to make ModemManager leave this "
            "port alone, add the line ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
            "ATTRS{serial}==\"A10K3ZQB\", ENV{ID_MM_DEVICE_IGNORE}=\"1\" to "
            "/etc/udev/rules.d/99-velmo-modem.rules, run `sudo udevadm control --reload-rules "
            "&& sudo udevadm trigger` and plug the adapter in again (or stop it for now: `sudo "
            "systemctl stop ModemManager`).");
}
#endif

// Runs on every system, since the error kind comes from the context and not from the platform. A
// device given as \\.\COM12 is echoed in that form, while the list has it as COM12.
TEST(ExplainOpenFailure, WindowsErrorCodes) {
  const std::vector<velmo::ports::SerialPortInfo> present = {LegacyPort("COM1", "\\Device\\Serial0"),
                                               UsbPort("COM12", "0403", "6001")};
  const Case cases[] = {
      {"file not found", "COM7", 2, present, Win32(),
       {"COM7 does not exist", "COM1, COM12"}, {}},
      {"path not found, none present", "\\\\.\\COM7", 3, {}, Win32(),
       {"does not exist", "no COM port is present", "Device Manager"}, {}},
      {"invalid name", "COMX", 123, present, Win32(), {"COMX does not exist"}, {}},
      {"access denied is another opener", "\\\\.\\COM12", 5, present, Win32(),
       {"\\\\.\\COM12 is in use by another program", "one program at a time"}, {}},
      {"sharing violation", "COM1", 32, present, Win32(), {"in use by another program"}, {}},
      {"not a serial device", "COM1", 1, present, Win32(), {"not a serial port"}, {}},
      {"adapter pulled out", "COM12", 1167, present, Win32(), {"pulled out"}, {}},
      {"lock holder pid", "COM1", 5, present, Holders({}, 4321, SystemErrorKind::kWin32),
       {"PID 4321"}, {}},
      {"other", "COM1", 87, present, Win32(), {"Could not open COM1", "(error 87)"}, {}},
  };
  for (const auto& c : cases) Check(c);
}

#ifndef _WIN32
// Real files stand in for the nodes: what the line says depends on what the
// path is.
class ExplainOpenFailureFiles : public ::testing::Test {
 protected:
  // mkdtemp creates the folder with mode 0700. It is widened to 0755 so that the unprivileged
  // child of the permission test can get through it; otherwise its open would fail because of the
  // folder and not because of the file's mode.
  void SetUp() override {
    char tmpl[] = "/tmp/velmo-ports-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
  }
  // The contents go first, as rmdir takes only an empty folder. In tests that made no "sub" its
  // rmdir just fails, and the result is ignored.
  void TearDown() override {
    for (const auto& f : files_) ::unlink(f.c_str());
    ::rmdir((dir_ + "/sub").c_str());
    ::rmdir(dir_.c_str());
  }
  // The mode is set again after the open because the umask cuts the one given there: with umask
  // 022, 0660 would end up as 0640. The path is also noted for TearDown.
  std::string File(const char* name, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, mode);
    EXPECT_GE(fd, 0);
    ::close(fd);
    ::chmod(path.c_str(), mode);
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  // Paths that TearDown unlinks; tests that make symlinks add them here themselves.
  std::vector<std::string> files_;
};

TEST_F(ExplainOpenFailureFiles, NotASerialPort) {
  const std::string file = File("capture.log", 0644);
  const std::string sub = dir_ + "/sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  // The path outweighs the error code: a regular file is named as such even with EINVAL. The
  // "e.g." suggestion comes from the port list, so it must be absent when that list is empty.
  const Case cases[] = {
      {"regular file", file, ENOTTY, kLinuxPorts, {},
       {file + " is not a serial port (a regular file)", "e.g. /dev/ttyUSB0"}, {}},
      {"regular file whatever the error", file, EINVAL, {}, {}, {"a regular file"}, {"e.g."}},
      {"folder", sub, EISDIR, kLinuxPorts, {}, {"is not a serial port (a folder)"}, {}},
      {"character device that is no tty", "/dev/null", ENOTTY, kLinuxPorts, {},
       {"/dev/null is not a serial port (not a terminal device)"}, {}},
  };
  for (const auto& c : cases) Check(c);
}

TEST_F(ExplainOpenFailureFiles, PermissionNamesTheGroupToJoin) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to a group we are not in";
  const group* dialout = ::getgrnam("dialout");
  const passwd* nobody = ::getpwnam("nobody");
  if (dialout == nullptr || nobody == nullptr) GTEST_SKIP() << "no dialout group or nobody user";
  // The ids are copied out at once, since getgrnam and getpwnam return pointers to static storage
  // that a later lookup may overwrite.
  const gid_t dialout_gid = dialout->gr_gid;
  const uid_t nobody_uid = nobody->pw_uid;
  const gid_t nobody_gid = nobody->pw_gid;

  const std::string node = File("ttyUSB9", 0660);
  // Owned by root and dialout with mode 0660, the file gives nobody no access, but would give it
  // to a member of the group: the case where joining the group helps.
  ASSERT_EQ(::chown(node.c_str(), 0, dialout_gid), 0);
  const std::string private_node = File("ttyS9", 0600);

  // The open is tried for real by a user who is not in the group.
  auto as_nobody = [&](const std::string& path,
                       const std::vector<velmo::ports::SerialPortInfo>& present = kLinuxPorts) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Dropping root cannot be undone, so it is done in a child and the parent keeps its rights for
    // the rest of the test. The child sends its line back through the pipe and leaves with _exit,
    // which skips the exit handlers it inherited.
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      std::string line = "setuid failed";
      // The user id goes last: once it is given up, the process may no longer change its groups.
      // Clearing the supplementary groups makes sure that no dialout membership of the caller is
      // left.
      if (::setgroups(0, nullptr) == 0 && ::setgid(nobody_gid) == 0 &&
          ::setuid(nobody_uid) == 0) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // The explanation is written in the child too, so it is made with the rights of the user
        // who was turned away.
        line = fd >= 0 ? "opened" : velmo::ports::ExplainOpenFailure(path, errno, present);
      }
      (void)!::write(fds[1], line.data(), line.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    // With the parent's own write end closed, read returns 0 once the child is gone; were it still
    // open, the loop below would wait forever.
    std::string line;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) line.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return line;
  };

  const std::string joined = as_nobody(node);
  EXPECT_NE(joined.find("Permission denied on " + node), std::string::npos) << joined;
  EXPECT_NE(joined.find("belongs to group dialout"), std::string::npos) << joined;
  EXPECT_NE(joined.find("sudo usermod -aG dialout $USER"), std::string::npos) << joined;
  EXPECT_NE(joined.find("log out and in again"), std::string::npos) << joined;

  // Mode 0600 gives the group nothing, so joining it would not help. The line must not mention
  // usermod, and has to offer a udev rule that sets MODE to 0660.
  const std::string owner_only = as_nobody(private_node);
  EXPECT_NE(owner_only.find("open to its owner only"), std::string::npos) << owner_only;
  EXPECT_NE(owner_only.find("MODE=\"0660\""), std::string::npos) << owner_only;
  EXPECT_EQ(owner_only.find("usermod"), std::string::npos) << owner_only;
  EXPECT_NE(owner_only.find("KERNEL==\"ttyS9\""), std::string::npos) << owner_only;

  // Through a stable name, the rule matches the adapter's USB ids, which
  // stay when it moves to another socket.
  const std::string link = dir_ + "/usb-Velmo_Adapter-if00-port0";
  ASSERT_EQ(::symlink(private_node.c_str(), link.c_str()), 0);
  files_.push_back(link);
  velmo::ports::SerialPortInfo adapter = UsbPort("/dev/ttyUSB4", "0403", "6015");
  // The list entry now bears the path that the link leads to, while its kernel name is still
  // ttyUSB4. The port is given by its link, so finding the entry takes resolving that link.
  adapter.name = private_node;
  adapter.serial_number = "FT6015XY";
  const std::string by_link = as_nobody(link, {adapter});
  // The message keeps the path as the user gave it, even though the rule is for the device behind
  // it.
  EXPECT_NE(by_link.find("Permission denied on " + link), std::string::npos) << by_link;
  EXPECT_NE(by_link.find("SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", "
                         "ATTRS{idProduct}==\"6015\", ATTRS{serial}==\"FT6015XY\", "
                         "GROUP=\"dialout\""),
            std::string::npos)
      << by_link;
}

// Off the list, the rule names the device the path leads to by the kernel's
// name for it: never the last part of the path given.
TEST_F(ExplainOpenFailureFiles, UdevRuleNamesTheResolvedDevice) {
  // The master stays open until the checks are done, because the pts node goes away when it is
  // closed.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string pty = ::ptsname(master);
  const std::string pty_link = dir_ + "/usb-Velmo_Link-if00-port0";
  // The link is named like a terminal but leads to /dev/null, so a rule built from the last part
  // of the path would say ttyVELMO instead of null.
  const std::string null_link = dir_ + "/ttyVELMO";
  ASSERT_EQ(::symlink(pty.c_str(), pty_link.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", null_link.c_str()), 0);
  files_.push_back(pty_link);
  files_.push_back(null_link);
  // substr(5) takes off "/dev/", so "/dev/pts/3" becomes "pts/3". The "ENV" right after it shows
  // that the kernel name is the last match before the assignment.
  const std::string pts = "KERNEL==\"" + pty.substr(5) + "\", ENV";  // "pts/N"
  const Case cases[] = {
      {"pseudo-terminal", pty, EBUSY, kLinuxPorts, Holders({{812, "ModemManager"}}), {pts}, {}},
      {"link to a pseudo-terminal", pty_link, EBUSY, kLinuxPorts,
       Holders({{812, "ModemManager"}}), {pts}, {"KERNEL==\"usb-Velmo"}},
      {"link to a device sysfs knows", null_link, EBUSY, {}, Holders({{812, "ModemManager"}}),
       {"KERNEL==\"null\", ENV"}, {"KERNEL==\"ttyVELMO"}},
  };
  for (const auto& c : cases) Check(c);
  ::close(master);
}
#endif

}  // namespace

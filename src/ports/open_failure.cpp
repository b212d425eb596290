#include "ports/open_failure.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ports/device_names.h"
#include "ports/port_holders.h"
#include "serial/byte_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The GetLastError values we tell apart, by number, so that the Windows
// wording is built and tested on every system.
constexpr int kWinInvalidFunction = 1;
constexpr int kWinFileNotFound = 2;
constexpr int kWinPathNotFound = 3;
constexpr int kWinAccessDenied = 5;
constexpr int kWinGenFailure = 31;
constexpr int kWinSharingViolation = 32;
constexpr int kWinNotSupported = 50;
constexpr int kWinDevNotExist = 55;
constexpr int kWinInvalidName = 123;
constexpr int kWinBusy = 170;
constexpr int kWinDeviceNotConnected = 1167;
#ifdef _WIN32
static_assert(kWinFileNotFound == ERROR_FILE_NOT_FOUND && kWinAccessDenied == ERROR_ACCESS_DENIED &&
                  kWinSharingViolation == ERROR_SHARING_VIOLATION && kWinBusy == ERROR_BUSY &&
                  kWinDeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED &&
                  kWinDevNotExist == ERROR_DEV_NOT_EXIST && kWinInvalidName == ERROR_INVALID_NAME,
              "GetLastError numbers");
#endif

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "\\.\COM12" and "com12" are the port "COM12".
std::string WindowsPortName(const std::string& device) {
  std::string name = device;
  if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
  return Upper(name);
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

#ifndef _WIN32
// The two paths lead to the same file (a symlink and its device node).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}
#endif

// The listed port `device` names, directly, through one of its stable names
// or through any other link to its node; nullptr when it is not listed.
const SerialPortInfo* FindPort(const std::string& device, SystemErrorKind kind,
                               const std::vector<SerialPortInfo>& present) {
  const bool windows = kind == SystemErrorKind::kWin32;
  const std::string wanted = windows ? WindowsPortName(device) : device;
  for (const auto& port : present) {
    if ((windows ? WindowsPortName(port.name) : port.name) == wanted) return &port;
    for (const auto& link : port.stable_names) {
      if (link == device) return &port;
    }
  }
#ifndef _WIN32
  if (!windows) {
    for (const auto& port : present) {
      if (SameFile(device, port.name)) return &port;
    }
  }
#endif
  return nullptr;
}

std::string NoSuchPort(const std::string& device, SystemErrorKind kind, const char* what,
                       const std::vector<SerialPortInfo>& listed) {
  std::string line = device + " " + what;
  // The kernel's console is no port to offer: a login may sit on it.
  std::vector<std::string> present, consoles;
  for (const auto& port : listed) (port.console ? consoles : present).push_back(port.name);
  if (present.empty()) {
    if (kind == SystemErrorKind::kWin32) {
      return line + ", and no COM port is present: plug the adapter in and look in Device "
                    "Manager under \"Ports (COM & LPT)\" for the number it gets.";
    }
    const std::string besides =
        consoles.empty() ? std::string()
                         : " besides the kernel's console (" + Join(consoles) + ")";
    return line + ", and no serial port is present" + besides +
           ": plug the adapter in and look in `dmesg` for the name it gets.";
  }
  if (present.size() == 1) {
    return line + "; the only serial port present is " + present.front() +
           " (--list-ports says what it is).";
  }
  return line + "; the serial ports present are " + Join(present) +
         ": give one of them (--list-ports says what each is).";
}

bool IsHex4(const std::string& s) {
  if (s.size() != 4) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A sysfs string that can stand in a udev rule's double quotes as it is.
bool RuleSafe(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F || c == '"' || c == '\\' || c == '*' || c == '?' || c == '[')
      return false;
  }
  return true;
}

// The match part of a udev rule for the port: for a listed USB port its
// vendor, product and (where it has one) serial attributes, which stay when
// the adapter moves to another socket and gets another ttyUSB number; else
// the kernel's name of the device the path leads to ("ttyS1" for
// /dev/ttyS1, "ttyUSB0" for a by-id link, "pts/18" for /dev/pts/18).
std::string RuleMatch(const std::string& device, const SerialPortInfo* port) {
  if (port != nullptr && IsHex4(port->vendor_id) && IsHex4(port->product_id)) {
    std::string match = "ATTRS{idVendor}==\"" + port->vendor_id + "\", ATTRS{idProduct}==\"" +
                        port->product_id + "\"";
    if (RuleSafe(port->serial_number))
      match += ", ATTRS{serial}==\"" + port->serial_number + "\"";
    return match;
  }
  std::string kernel = port != nullptr && !port->kernel_name.empty()
                           ? port->kernel_name
                           : velmo::KernelName(device);
  return "KERNEL==\"" + EscapedText(kernel) + "\"";
}

const char kModemManagerAdvice[] =
    " to /etc/udev/rules.d/99-velmo-modem.rules, run `sudo udevadm control "
    "--reload-rules && sudo udevadm trigger` and plug the adapter in again (or stop it "
    "for now: `sudo systemctl stop ModemManager`).";

// The udev rule line that makes ModemManager leave the port alone.
std::string ModemManagerRule(const std::string& device, const SerialPortInfo* port) {
  return RuleMatch(device, port) + ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
}

std::string FuserHint(const std::string& device) {
  return "`sudo fuser -v " + device + "` shows it";
}

// Names processes this user cannot look into that may hold the port.
std::string MayBeHeld(const std::string& device, const SerialPortInfo* port,
                      const std::vector<PortHolder>& possible) {
  std::string line = "it may be held by " + HoldersText(possible) + " (" + FuserHint(device) + ")";
  if (std::any_of(possible.begin(), possible.end(), IsModemManager)) {
    return line + "; ModemManager opens new serial ports to look for modems: to make it leave "
                  "this port alone, add the line " +
           ModemManagerRule(device, port) + kModemManagerAdvice;
  }
  return line + "; close that program and try again.";
}

std::string Busy(const std::string& device, const SerialPortInfo* port,
                 const OpenFailureContext& context) {
  std::vector<PortHolder> holders;
  std::vector<PortHolder> possible = context.possible_holders;
  if (context.holders) {
    holders = *context.holders;
  }
#ifndef _WIN32
  // Windows keeps no list of a port's openers to look at.
  else if (context.error_kind == kNativeErrorKind) {
    velmo::DeviceHolders found = velmo::OtherHoldersOf(device);
    holders = std::move(found.holders);
    possible = std::move(found.possible);
  }
#endif
  const bool lock_listed =
      std::any_of(holders.begin(), holders.end(),
                  [&](const PortHolder& h) { return h.pid == context.lock_holder_pid; });
  if (context.lock_holder_pid > 0 && !lock_listed) {
    holders.push_back(PortHolder{context.lock_holder_pid, ProcessName(context.lock_holder_pid)});
  }

  auto mm = std::find_if(holders.begin(), holders.end(), IsModemManager);
  if (mm != holders.end()) {
    return device + " is held by " + HolderText(*mm) +
           ", which opens new serial ports to look for modems; to make it leave this port "
           "alone, add the line " + ModemManagerRule(device, port) + kModemManagerAdvice;
  }
  if (!holders.empty()) {
    const bool only_lock = holders.size() == 1 && holders[0].pid == context.lock_holder_pid &&
                           !lock_listed;
    return device + " is in use by another program: " + HoldersText(holders) +
           (only_lock ? ", whose lock file is on it" : "") +
           "; close that program and try again.";
  }
  if (context.error_kind == SystemErrorKind::kWin32) {
    return device + " is in use by another program (Windows lets one program at a time open "
                    "a COM port): close the terminal or tool that has it and try again.";
  }
  if (!possible.empty()) {
    return device + " is in use by another program, which this user cannot look into; " +
           MayBeHeld(device, port, possible);
  }
#ifndef _WIN32
  if (::geteuid() == 0) {
    // Root sees every process here: the opener is outside this system's
    // process list (another container) or in the kernel (a serial console).
    return device + " is in use, though no process here has it open: it may be held from "
                    "another container, or be the kernel's serial console (see "
                    "/proc/cmdline); free it there and try again.";
  }
#endif
  return device + " is in use by another program, which this user cannot see (" +
         FuserHint(device) + "); close that program and try again.";
}

OpenFailureCategory ClassifyWin32(int code) {
  switch (code) {
    case kWinFileNotFound:
    case kWinPathNotFound:
    case kWinInvalidName:
    case kWinGenFailure:
    case kWinDeviceNotConnected:
    case kWinDevNotExist:
      return OpenFailureCategory::kNotFound;
    case kWinAccessDenied:
    case kWinSharingViolation:
    case kWinBusy:
      // Windows gives a COM port to one opener at a time.
      return OpenFailureCategory::kBusy;
    case kWinInvalidFunction:
    case kWinNotSupported:
      return OpenFailureCategory::kNotSerial;
    default:
      return OpenFailureCategory::kOther;
  }
}

std::string ExplainWin32(const std::string& device, int code,
                         const std::vector<SerialPortInfo>& present,
                         const OpenFailureContext& context) {
  const SerialPortInfo* port = FindPort(device, context.error_kind, present);
  switch (ClassifyOpenFailure(device, code, context)) {
    case OpenFailureCategory::kNotFound:
      if (code == kWinGenFailure || code == kWinDeviceNotConnected || code == kWinDevNotExist)
        return device + " does not answer: the adapter was pulled out or its driver failed; "
                        "plug it in again (or into another socket) and try again.";
      return NoSuchPort(device, context.error_kind, "does not exist", present);
    case OpenFailureCategory::kBusy:
      return Busy(device, port, context);
    case OpenFailureCategory::kNotSerial:
      return device + " is not a serial port (it does not take serial line settings); give "
                      "the COM port of the adapter (--list-ports shows them).";
    default:
      break;
  }
  std::string message;
#ifdef _WIN32
  wchar_t* buf = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                      FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageW(flags, nullptr, static_cast<DWORD>(code),
                           MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0) {
    n = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0,
                       reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  }
  if (n > 0 && buf != nullptr) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0,
                                         nullptr, nullptr);
    message.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), &message[0], size, nullptr,
                        nullptr);
  }
  if (buf != nullptr) LocalFree(buf);
  while (!message.empty() && (std::isspace(static_cast<unsigned char>(message.back())) ||
                              message.back() == '.')) {
    message.pop_back();
  }
#endif
  if (message.empty()) message = "Windows error";
  return "Could not open " + device + ": " + message + " (error " + std::to_string(code) + ").";
}

#ifndef _WIN32
std::string GroupName(gid_t gid) {
  const group* g = ::getgrgid(gid);
  return g != nullptr ? g->gr_name : std::to_string(gid);
}

bool ProcessInGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = ::getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The user is a member in the group database now (perhaps since after this
// login began).
bool UserListedInGroup(gid_t gid) {
  const passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr) return false;
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) return false;
  }
  return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

std::string PermissionDenied(const std::string& device, const SerialPortInfo* port) {
  const std::string head = "Permission denied on " + device;
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) {
    return head + ": this user may not reach it; ask the administrator for access to the "
                  "serial ports (usually membership in group dialout).";
  }
  const std::string group = GroupName(st.st_gid);
  const bool group_may = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (st.st_gid == 0 || !group_may) {
    return head + ": it is open to its owner only (group " + group + ", mode " + mode +
           "); give it a group with a udev rule such as SUBSYSTEM==\"tty\", " +
           RuleMatch(device, port) +
           ", GROUP=\"dialout\", MODE=\"0660\" in /etc/udev/rules.d/99-velmo-serial.rules, "
           "or run as root.";
  }
  if (ProcessInGroup(st.st_gid)) {
    return head + " although this process is in its group " + group + " (mode " + mode +
           "); check the access rules on the device (ACLs, `getfacl " + device + "`).";
  }
  if (UserListedInGroup(st.st_gid)) {
    return head + ": it belongs to group " + group + ", which you were added to after this "
           "login began; log out and in again (or run `newgrp " + group + "`).";
  }
  return head + ": it belongs to group " + group + " and you are not in it; run `sudo usermod "
         "-aG " + group + " $USER`, then log out and in again (the new group counts from the "
         "next login on).";
}

std::string NotSerial(const std::string& device, const char* what,
                      const std::vector<SerialPortInfo>& present) {
  std::string line = device + " is not a serial port (" + what + "); give the tty of the adapter";
  if (!present.empty()) line += ", e.g. " + present.front().name;
  return line + " (--list-ports shows them).";
}
#endif

OpenFailureCategory ClassifyErrno(const std::string& device, int code,
                                  const OpenFailureContext& context) {
  switch (code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return OpenFailureCategory::kNotFound;
    case EBUSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return OpenFailureCategory::kBusy;
    case EACCES:
    case EPERM:
      return OpenFailureCategory::kPermission;
    case ENOTTY:
      return OpenFailureCategory::kNotSerial;
    default:
      break;
  }
#ifndef _WIN32
  // Whatever the code, a file or a folder is no serial port.
  struct stat st {};
  if (context.error_kind == kNativeErrorKind && ::stat(device.c_str(), &st) == 0 &&
      (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
    return OpenFailureCategory::kNotSerial;
#else
  (void)device;
  (void)context;
#endif
  return OpenFailureCategory::kOther;
}

std::string ExplainErrno(const std::string& device, int code,
                         const std::vector<SerialPortInfo>& present,
                         const OpenFailureContext& context) {
  const SerialPortInfo* port = FindPort(device, context.error_kind, present);
  const OpenFailureCategory category = ClassifyOpenFailure(device, code, context);
  switch (category) {
    case OpenFailureCategory::kNotFound:
      return code == ENOENT
                 ? NoSuchPort(device, context.error_kind, "does not exist", present)
                 : NoSuchPort(device, context.error_kind,
                              "has no device behind it (no UART there, or the adapter was "
                              "pulled out)",
                              present);
    case OpenFailureCategory::kBusy:
      return Busy(device, port, context);
    default:
      break;
  }
#ifndef _WIN32
  if (context.error_kind == kNativeErrorKind) {
    if (category == OpenFailureCategory::kPermission) return PermissionDenied(device, port);
    struct stat st {};
    if (::stat(device.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) return NotSerial(device, "a regular file", present);
      if (S_ISDIR(st.st_mode)) return NotSerial(device, "a folder", present);
      if (code == ENOTTY) return NotSerial(device, "not a terminal device", present);
    }
  }
#endif
  if (code == ENOTTY) {
    return device + " is not a serial port (not a terminal device); give the tty of the "
                    "adapter (--list-ports shows them).";
  }
  return "Could not open " + device + ": " + std::strerror(code) + " (errno " +
         std::to_string(code) + ").";
}

}  // namespace

OpenFailureCategory ClassifyOpenFailure(const std::string& device, int system_error,
                                        const OpenFailureContext& context) {
  // A lock held by another process means busy whatever the open said.
  if (context.lock_holder_pid > 0) return OpenFailureCategory::kBusy;
  if (context.error_kind == SystemErrorKind::kWin32) return ClassifyWin32(system_error);
  return ClassifyErrno(device, system_error, context);
}

std::string ExplainOpenFailure(const std::string& device, int system_error,
                               const std::vector<SerialPortInfo>& present,
                               const OpenFailureContext& context) {
  // The device is text from outside too (a link's name), and so are the
  // names of the ports offered: the line is made safe as a whole.
  if (context.error_kind == SystemErrorKind::kWin32) {
    return EscapedText(ExplainWin32(device, system_error, present, context));
  }
  return EscapedText(ExplainErrno(device, system_error, present, context));
}

#ifndef _WIN32
std::string OtherHoldersLine(const std::string& device, const velmo::DeviceHolders& found,
                             const std::vector<SerialPortInfo>& present) {
  const SerialPortInfo* port = FindPort(device, kNativeErrorKind, present);
  if (!found.holders.empty()) {
    OpenFailureContext context;
    context.holders = found.holders;
    return EscapedText(Busy(device, port, context));
  }
  if (found.possible.empty()) return {};
  return EscapedText(device + " may be in use by a program this user cannot look into; " +
                     MayBeHeld(device, port, found.possible));
}

std::string ModemManagerRefusedLine(const std::string& device, const std::string& error,
                                    const std::vector<SerialPortInfo>& present) {
  const SerialPortInfo* port = FindPort(device, kNativeErrorKind, present);
  return EscapedText(
      device + " belongs to a modem that ModemManager manages, and ModemManager would not "
               "let go of it for this user (" + error +
      "): run the tool with `sudo`, or, to make ModemManager leave this port alone, add the "
      "line " + ModemManagerRule(device, port) + kModemManagerAdvice);
}
#endif  // !_WIN32

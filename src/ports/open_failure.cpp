#include "ports/open_failure.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/byte_text.h"
#include "ports/device_names.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmo::ports {

namespace {

using velmo::base::EscapedText;
using velmo::serial::kNativeErrorKind;
using velmo::serial::OpenFailureCategory;
using velmo::serial::SystemErrorKind;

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

// What a line says of the port beyond its name, looked up once before any
// line is written: its entry in the port list, and the kernel's name of the
// device for a udev rule that cannot match by USB ids.
struct PortFacts {
  std::string device;  // as the user gave it
  SerialPortInfo listed;
  bool is_listed = false;
  std::string kernel;
};

PortFacts FactsOf(const std::string& device, SystemErrorKind kind,
                  const std::vector<SerialPortInfo>& present) {
  PortFacts facts;
  facts.device = device;
  const SerialPortInfo* port = FindPort(device, kind, present);
  if (port != nullptr) {
    facts.listed = *port;
    facts.is_listed = true;
  }
  facts.kernel = port != nullptr && !port->kernel_name.empty() ? port->kernel_name
                                                               : KernelName(device);
  return facts;
}

// Who holds the port, as the busy line names them.
struct Holding {
  std::vector<PortHolder> holders;  // seen with it open, and the lock's holder
  std::vector<PortHolder> possible;
  // The one holder is known by its lock file alone.
  bool only_lock = false;
};

// The holders the caller knows, else (on the system's own errors) those
// found now, and the process whose lock is on the port.
Holding HoldingOf(const std::string& device, const OpenFailureContext& context) {
  Holding holding;
  holding.possible = context.possible_holders;
  if (context.holders) {
    holding.holders = *context.holders;
  }
#ifndef _WIN32
  // Windows keeps no list of a port's openers to look at.
  else if (context.error_kind == kNativeErrorKind) {
    DeviceHolders found = OtherHoldersOf(device);
    holding.holders = std::move(found.holders);
    holding.possible = std::move(found.possible);
  }
#else
  (void)device;
#endif
  const int lock = context.lock_holder_pid;
  const bool lock_listed = std::any_of(holding.holders.begin(), holding.holders.end(),
                                       [&](const PortHolder& h) { return h.pid == lock; });
  if (lock > 0 && !lock_listed) {
    holding.holders.push_back(PortHolder{lock, ProcessName(lock)});
    holding.only_lock = holding.holders.size() == 1;
  }
  return holding;
}

// HolderText and HoldersText with the names as the processes chose them,
// for a line that is made safe to show as a whole.
std::string RawHolderText(const PortHolder& holder) {
  return "PID " + std::to_string(holder.pid) + (holder.name.empty() ? "" : " (" + holder.name + ")");
}

// A line names this many holders and counts the rest: a port open in two
// thousand processes is still one line to read.
constexpr std::size_t kHoldersNamed = 5;

std::string RawHoldersText(const std::vector<PortHolder>& holders) {
  std::string text;
  const std::size_t named = std::min(holders.size(), kHoldersNamed);
  for (std::size_t i = 0; i < named; ++i)
    text += (text.empty() ? "" : ", ") + RawHolderText(holders[i]);
  if (holders.size() > named)
    text += " and " + std::to_string(holders.size() - named) + " more";
  return text;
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
// /dev/ttyS1, "ttyUSB0" for a by-id link, "pts/18" for /dev/pts/18). Every
// line that holds it is escaped as a whole.
std::string RuleMatch(const PortFacts& port) {
  const SerialPortInfo& listed = port.listed;
  if (port.is_listed && IsHex4(listed.vendor_id) && IsHex4(listed.product_id)) {
    std::string match = "ATTRS{idVendor}==\"" + listed.vendor_id + "\", ATTRS{idProduct}==\"" +
                        listed.product_id + "\"";
    if (RuleSafe(listed.serial_number))
      match += ", ATTRS{serial}==\"" + listed.serial_number + "\"";
    return match;
  }
  return "KERNEL==\"" + port.kernel + "\"";
}

const char kModemManagerAdvice[] =
    " to /etc/udev/rules.d/99-velmo-modem.rules, run `sudo udevadm control "
    "--reload-rules && sudo udevadm trigger` and plug the adapter in again (or stop it "
    "for now: `sudo systemctl stop ModemManager`).";

// The udev rule line that makes ModemManager leave the port alone.
std::string ModemManagerRule(const PortFacts& port) {
  return RuleMatch(port) + ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
}

std::string FuserHint(const std::string& device) {
  return "`sudo fuser -v " + device + "` shows it";
}

// Names processes this user cannot look into that may hold the port.
std::string MayBeHeld(const PortFacts& port, const std::vector<PortHolder>& possible) {
  std::string line =
      "it may be held by " + RawHoldersText(possible) + " (" + FuserHint(port.device) + ")";
  if (std::any_of(possible.begin(), possible.end(), IsModemManager)) {
    return line + "; ModemManager opens new serial ports to look for modems: to make it leave "
                  "this port alone, add the line " +
           ModemManagerRule(port) + kModemManagerAdvice;
  }
  return line + "; close that program and try again.";
}

std::string Busy(const PortFacts& port, const Holding& holding, SystemErrorKind kind) {
  const std::string& device = port.device;
  const std::vector<PortHolder>& holders = holding.holders;
#ifndef _WIN32
  // Our own pid in the way is this run's other port on the same device
  // (under another name), never another program.
  if (std::any_of(holders.begin(), holders.end(),
                  [](const PortHolder& h) { return h.pid == static_cast<int>(::getpid()); }))
    return device + " is held by this run already, under another of its names: it is run "
                    "once.";
#endif
  auto mm = std::find_if(holders.begin(), holders.end(), IsModemManager);
  if (mm != holders.end()) {
    return device + " is held by " + RawHolderText(*mm) +
           ", which opens new serial ports to look for modems; to make it leave this port "
           "alone, add the line " + ModemManagerRule(port) + kModemManagerAdvice;
  }
  if (!holders.empty()) {
    return device + " is in use by another program: " + RawHoldersText(holders) +
           (holding.only_lock ? ", whose lock file is on it" : "") +
           "; close that program and try again.";
  }
  if (kind == SystemErrorKind::kWin32) {
    return device + " is in use by another program (Windows lets one program at a time open "
                    "a COM port): close the terminal or tool that has it and try again.";
  }
  if (!holding.possible.empty()) {
    return device + " is in use by another program, which this user cannot look into; " +
           MayBeHeld(port, holding.possible);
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

#ifndef _WIN32
std::string ModemManagerRefused(const PortFacts& port, const std::string& error) {
  return port.device +
         " belongs to a modem that ModemManager manages, and ModemManager would not "
         "let go of it for this user (" + error +
         "): run the tool with `sudo`, or, to make ModemManager leave this port alone, add "
         "the line " + ModemManagerRule(port) + kModemManagerAdvice;
}
#endif

std::string ExplainWin32(const PortFacts& port, int code, serial::OpenFailureCategory category,
                         const std::vector<SerialPortInfo>& present, const Holding& holding) {
  using namespace velmo::serial::win32_error;
  const std::string& device = port.device;
  switch (category) {
    case serial::OpenFailureCategory::kNotFound:
      if (code == kGenFailure || code == kDeviceNotConnected || code == kDevNotExist)
        return device + " does not answer: the adapter was pulled out or its driver failed; "
                        "plug it in again (or into another socket) and try again.";
      return NoSuchPort(device, SystemErrorKind::kWin32, "does not exist", present);
    case serial::OpenFailureCategory::kBusy:
      return Busy(port, holding, SystemErrorKind::kWin32);
    case serial::OpenFailureCategory::kNotSerial:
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

std::string PermissionDenied(const PortFacts& port) {
  const std::string& device = port.device;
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
           RuleMatch(port) +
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

std::string ExplainErrno(const PortFacts& port, int code, serial::OpenFailureCategory category,
                         const std::vector<SerialPortInfo>& present, const Holding& holding,
                         SystemErrorKind kind) {
  const std::string& device = port.device;
  switch (category) {
    case serial::OpenFailureCategory::kNotFound:
      return code == ENOENT
                 ? NoSuchPort(device, kind, "does not exist", present)
                 : NoSuchPort(device, kind,
                              "has no device behind it (no UART there, or the adapter was "
                              "pulled out)",
                              present);
    case serial::OpenFailureCategory::kBusy:
      return Busy(port, holding, kind);
    default:
      break;
  }
#ifndef _WIN32
  if (kind == kNativeErrorKind) {
    if (category == serial::OpenFailureCategory::kPermission) return PermissionDenied(port);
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

std::string ExplainOpenFailure(const std::string& device, int system_error,
                               const std::vector<SerialPortInfo>& present,
                               const OpenFailureContext& context) {
  // What the line says is gathered first: the category, the holders of a
  // busy port, the port's entry in the list and its kernel name.
  const SystemErrorKind kind = context.error_kind;
  const serial::OpenFailureCategory category =
      velmo::serial::ClassifyOpenFailure(device, system_error, context);
  const Holding holding =
      category == serial::OpenFailureCategory::kBusy ? HoldingOf(device, context) : Holding{};
  const PortFacts port = FactsOf(device, kind, present);
  // The device is text from outside too (a link's name), and so are the
  // names of the ports offered: the line is made safe as a whole.
  return base::EscapedText(kind == SystemErrorKind::kWin32
                         ? ExplainWin32(port, system_error, category, present, holding)
                         : ExplainErrno(port, system_error, category, present, holding, kind));
}

std::string HolderText(const PortHolder& holder) { return base::EscapedText(RawHolderText(holder)); }

std::string HoldersText(const std::vector<PortHolder>& holders) {
  return base::EscapedText(RawHoldersText(holders));
}

#ifndef _WIN32
std::string ModemManagerRefusedLine(const std::string& device, const std::string& error,
                                    const std::vector<SerialPortInfo>& present) {
  return base::EscapedText(ModemManagerRefused(FactsOf(device, kNativeErrorKind, present), error));
}

PreRunLines WritePreRunLines(const std::string& device, const PreRunFindings& findings,
                             const std::function<std::vector<SerialPortInfo>()>& present) {
  const std::vector<PortHolder>& holders = findings.found.holders;
  const std::vector<PortHolder>& possible = findings.found.possible;
  const bool modem_manager_refuses = findings.modem_manager_refused && !findings.force;
  const bool holders_refuse = !modem_manager_refuses && !holders.empty() && !findings.force;
  const bool may_be_held = !modem_manager_refuses && !holders_refuse && !possible.empty();
  // The port list is read only for a line that names the port's USB ids.
  PortFacts port;
  if (modem_manager_refuses || holders_refuse || may_be_held)
    port = FactsOf(device, kNativeErrorKind, present());

  // The lines that name the port, as its facts make them; then each line
  // made safe to show: those as a whole, the others in the outside words
  // they quote.
  std::string refusal, held;
  if (modem_manager_refuses) refusal = ModemManagerRefused(port, findings.modem_manager_error);
  if (holders_refuse) refusal = Busy(port, Holding{holders, {}, false}, kNativeErrorKind);
  if (may_be_held) {
    held = device + " may be in use by a program this user cannot look into; " +
           MayBeHeld(port, possible);
  }
  const std::string forced_past = holders_refuse ? std::string() : HoldersText(holders);

  PreRunLines lines;
  lines.refusal = base::EscapedText(refusal);
  if (modem_manager_refuses) return lines;
  const std::string error = base::EscapedText(findings.modem_manager_error);
  if (findings.modem_manager_refused) {
    lines.warnings.push_back("ModemManager would not let go of the modem on " + device +
                             " for this user (" + error +
                             "); going on as --force says, though it may use the port too");
  }
  if (findings.modem_manager_failed) {
    lines.warnings.push_back("ModemManager manages the modem on " + device +
                             " but could not be asked to let go of it (" + error +
                             "); going on");
  }
  if (findings.modem_manager_silent) {
    lines.warnings.push_back(
        "ModemManager (or the system bus) did not answer within a few seconds; going on as "
        "if it were not running, though it may use " + device + " too");
  }
  if (findings.modem_manager_unlisted) {
    lines.warnings.push_back("ModemManager would not say which modems it manages (" + error +
                             "); going on without asking it to let go of " + device);
  }
  if (holders_refuse) return lines;
  if (!holders.empty()) {
    lines.warnings.push_back(device + " is held by " + forced_past +
                             "; going on as --force says, though both programs now read and "
                             "write the port");
  }
  if (may_be_held) lines.warnings.push_back(base::EscapedText(held));
  return lines;
}
#endif  // !_WIN32

}  // namespace velmo::ports

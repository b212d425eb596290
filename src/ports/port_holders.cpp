#include "ports/port_holders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/path.h"
#include "ports/device_names.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace velmo::ports {

namespace {

#ifndef _WIN32
bool AllDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// Up to `limit` bytes of a small file; empty when it cannot be read.
std::string ReadSmall(const std::string& path, std::size_t limit) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return text;
  char buf[4096];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text.size() > limit) text.resize(limit);
  return text;
}

std::vector<std::string> Arguments(const std::string& cmdline) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < cmdline.size()) {
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// The kernel keeps TASK_COMM_LEN - 1 bytes of a program's name.
constexpr std::size_t kCommBytes = 15;
// No file name is longer (NAME_MAX), nor any path (PATH_MAX).
constexpr std::size_t kFileNameBytes = 255;
constexpr std::size_t kPathBytes = 4096;
// What is kept of one process whose open files cannot be read: enough of
// its arguments for the device names of any real command line, no more,
// since every process of the system may be one.
constexpr std::size_t kKeptArgumentBytes = 4096;

std::string NameFrom(const std::string& comm_file, const std::string& cmdline) {
  std::string comm = comm_file;
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  const std::vector<std::string> args = Arguments(cmdline);
  const std::string program = args.empty() ? std::string() : base::BaseName(args[0]);
  if (comm.empty()) return program;
  if (comm.size() == kCommBytes && program.size() > comm.size() &&
      program.size() <= kFileNameBytes && program.compare(0, comm.size(), comm) == 0) {
    return program;
  }
  return comm;
}

// The arguments of `cmdline` that may name a device (see NamesDevice),
// within kKeptArgumentBytes: a path (one holding a '/') no longer than a
// path may be, or a bare word no longer than a file name. The program's
// own name stays first, empty.
std::vector<std::string> ArgumentsThatMayName(const std::string& cmdline) {
  std::vector<std::string> kept{std::string()};
  std::size_t bytes = 0;
  std::size_t start = cmdline.find('\0');
  if (start == std::string::npos) return kept;
  ++start;
  while (start < cmdline.size()) {
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    const std::size_t size = end - start;
    const bool path = cmdline.find('/', start) < end;
    if (size > 0 && size <= (path ? kPathBytes : kFileNameBytes)) {
      if (bytes + size > kKeptArgumentBytes) break;
      kept.push_back(cmdline.substr(start, size));
      bytes += size;
    }
    start = end + 1;
  }
  return kept;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// An argument names the device: it holds one of its paths, not followed by
// more of a name ("/dev/ttyUSB1" is not in "/dev/ttyUSB10"), as in
// "/dev/ttyUSB0", "-D/dev/ttyUSB0", "serialdev,/dev/ttyUSB0,9600n81"; or
// it is the bare kernel name ("cu -l ttyUSB0").
bool NamesDevice(const std::vector<std::string>& args, const std::vector<std::string>& names) {
  for (std::size_t a = 1; a < args.size(); ++a) {
    const std::string& arg = args[a];
    for (const std::string& name : names) {
      if (name.empty()) continue;
      if (name[0] != '/') {
        if (arg == name) return true;
        continue;
      }
      for (std::size_t at = arg.find(name); at != std::string::npos;
           at = arg.find(name, at + 1)) {
        const std::size_t after = at + name.size();
        if (after == arg.size() || !IsNameChar(arg[after])) return true;
      }
    }
  }
  return false;
}

// What an open file is compared with: the device number of a character
// device (the same device under any node, as fuser compares), and the file
// itself (the node, or a file that merely stands in for one).
struct Target {
  bool valid = false;
  dev_t rdev = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  int pty_index = -1;  // a pseudo-terminal's slave: its number (/dev/pts/N)

  bool Matches(const struct stat& st) const {
    if (!valid) return false;
    if (rdev != 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) return true;
    return st.st_dev == dev && st.st_ino == ino;
  }
};

Target TargetOf(const std::string& path) {
  Target t;
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return t;
  t.valid = true;
  t.rdev = S_ISCHR(st.st_mode) ? st.st_rdev : 0;
  t.dev = st.st_dev;
  t.ino = st.st_ino;
  // UNIX98 pty slaves: majors 136 to 143, 256 minors each.
  if (t.rdev != 0 && major(t.rdev) >= 136 && major(t.rdev) <= 143)
    t.pty_index = static_cast<int>((major(t.rdev) - 136) * 256 + minor(t.rdev));
  return t;
}

// The master side of a pseudo-terminal (/dev/ptmx, 5:2).
bool IsPtyMaster(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 5 && minor(st.st_rdev) == 2;
}

// The slave number a master descriptor stands for ("tty-index:" in its
// fdinfo); -1 when not known.
int PtyIndexOf(const std::string& fdinfo) {
  const std::string text = ReadSmall(fdinfo, 4096);
  const std::size_t at = text.find("tty-index:");
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + 10);
}
#endif

}  // namespace

std::string ProcessNameIn(const ProcView& proc, int pid) {
#ifdef _WIN32
  (void)proc;
  (void)pid;
  return {};
#else
  if (pid <= 0) return {};
  const std::string dir = proc.root + "/" + std::to_string(pid);
  return NameFrom(ReadSmall(dir + "/comm", 64), ReadSmall(dir + "/cmdline", 4096));
#endif
}

// The walk and what hangs on it exist on Linux only: Windows keeps no list
// of a port's openers to read, and the console program there stays small.
#ifndef _WIN32
struct ProcSnapshot::Process {
  int pid = 0;
  bool readable = true;
  // Readable: what it has open, and the pseudo-terminals whose master it is.
  std::vector<struct stat> files;
  std::vector<int> masters;
  // Not readable: its name and the arguments that may name a device, to
  // judge whether it may hold one.
  std::string name;
  std::vector<std::string> args;
};

ProcSnapshot::ProcSnapshot(const ProcView& proc) : proc_(proc) {
#ifndef _WIN32
  DIR* root = ::opendir(proc.root.c_str());
  if (root == nullptr) return;
  const int self = proc.self_pid != 0 ? proc.self_pid : static_cast<int>(::getpid());
  while (const dirent* entry = ::readdir(root)) {
    if (!AllDigits(entry->d_name)) continue;
    Process p;
    p.pid = std::atoi(entry->d_name);
    if (p.pid == self) continue;
    const std::string dir = proc.root + "/" + entry->d_name;
    const std::string fd_dir = dir + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) {
      // Another user's process, as an ordinary user: its open files stay
      // hidden, its command line does not.
      if (errno != EACCES && errno != EPERM) continue;  // gone meanwhile
      const std::string cmdline = ReadSmall(dir + "/cmdline", 65536);
      p.readable = false;
      p.name = NameFrom(ReadSmall(dir + "/comm", 64), cmdline);
      p.args = ArgumentsThatMayName(cmdline);
      processes_.push_back(std::move(p));
      continue;
    }
    while (const dirent* fd = ::readdir(fds)) {
      if (!AllDigits(fd->d_name)) continue;
      // stat() follows the fd link to the open file itself; it opens nothing.
      struct stat st {};
      const std::string link = fd_dir + "/" + fd->d_name;
      if (::stat(link.c_str(), &st) != 0) continue;
      if (IsPtyMaster(st)) p.masters.push_back(PtyIndexOf(dir + "/fdinfo/" + fd->d_name));
      p.files.push_back(st);
    }
    ::closedir(fds);
    if (!p.files.empty()) processes_.push_back(std::move(p));
  }
  ::closedir(root);
  std::sort(processes_.begin(), processes_.end(),
            [](const Process& a, const Process& b) { return a.pid < b.pid; });
#endif
}

ProcSnapshot::~ProcSnapshot() = default;

DeviceHolders ProcSnapshot::Find(const DeviceToFind& device) const {
  DeviceHolders found;
#ifndef _WIN32
  const Target wanted = TargetOf(device.path);
  if (!wanted.valid) return found;
  for (const Process& p : processes_) {
    if (!p.readable) {
      const PortHolder holder{p.pid, p.name};
      if (IsModemManager(holder) || NamesDevice(p.args, device.names))
        found.possible.push_back(holder);
      continue;
    }
    bool holds = false;
    for (const struct stat& st : p.files) holds = holds || wanted.Matches(st);
    // The program at the other end of a pseudo-terminal (a simulated
    // modem, socat, ser2net) keeps its slave open too: it is the line's far
    // end, not another user of the port.
    if (holds && wanted.pty_index >= 0 &&
        std::find(p.masters.begin(), p.masters.end(), wanted.pty_index) != p.masters.end())
      holds = false;
    if (holds) found.holders.push_back(PortHolder{p.pid, ProcessNameIn(proc_, p.pid)});
  }
#else
  (void)device;
#endif
  return found;
}

std::vector<DeviceHolders> ScanHolders(const std::vector<DeviceToFind>& devices,
                                       const ProcView& proc) {
  std::vector<DeviceHolders> result(devices.size());
#ifndef _WIN32
  bool any = false;
  for (const auto& device : devices) any = any || TargetOf(device.path).valid;
  if (!any) return result;  // nothing to look for: no walk
  const ProcSnapshot snapshot(proc);
  for (std::size_t i = 0; i < devices.size(); ++i) result[i] = snapshot.Find(devices[i]);
#else
  (void)proc;
#endif
  return result;
}

DeviceToFind DeviceToFindFor(const std::string& device) {
  DeviceToFind find;
  find.path = device;
  // The names, gathered once: the paths, and the bare kernel name that a
  // command line may give ("cu -l ttyUSB0").
  DeviceNames names = NamesOf(device);
  find.names = std::move(names.known);
  if (names.kernel.find('/') == std::string::npos) find.names.push_back(names.kernel);
  return find;
}

DeviceHolders OtherHoldersOf(const std::string& device, const ProcView& proc) {
  return ScanHolders({DeviceToFindFor(device)}, proc).front();
}
#endif  // !_WIN32

std::vector<std::vector<PortHolder>> FindHoldersOfEach(
    const std::vector<std::string>& device_paths) {
#ifdef _WIN32
  return std::vector<std::vector<PortHolder>>(device_paths.size());
#else
  std::vector<DeviceToFind> devices;
  for (const auto& path : device_paths) devices.push_back({path, {path}});
  std::vector<std::vector<PortHolder>> result;
  for (auto& found : ScanHolders(devices)) result.push_back(std::move(found.holders));
  return result;
#endif
}

std::vector<PortHolder> FindHolders(const std::string& device_path) {
#ifdef _WIN32
  (void)device_path;
  return {};
#else
  return FindHoldersOfEach({device_path}).front();
#endif
}

std::string ProcessName(int pid) { return ProcessNameIn(ProcView{}, pid); }

bool IsModemManager(const PortHolder& holder) { return holder.name == "ModemManager"; }

}  // namespace velmo::ports

#include "ports/port_holders.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef _WIN32
namespace {

bool AllDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// What an open file is compared with: the device number of a character
// device (the same device under any node, as fuser compares), and the file
// itself (the node, or a file that merely stands in for one).
struct Target {
  bool valid = false;
  dev_t rdev = 0;
  dev_t dev = 0;
  ino_t ino = 0;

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
  return t;
}

}  // namespace
#endif

std::vector<std::vector<PortHolder>> FindHoldersOfEach(
    const std::vector<std::string>& device_paths) {
  std::vector<std::vector<PortHolder>> result(device_paths.size());
#ifndef _WIN32
  std::vector<Target> wanted;
  bool any = false;
  for (const auto& path : device_paths) {
    wanted.push_back(TargetOf(path));
    any = any || wanted.back().valid;
  }
  if (!any) return result;

  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return result;
  const int self = static_cast<int>(::getpid());
  while (const dirent* entry = ::readdir(proc)) {
    if (!AllDigits(entry->d_name)) continue;
    const int pid = std::atoi(entry->d_name);
    if (pid == self) continue;
    const std::string fd_dir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) continue;  // gone, or not ours to read
    std::vector<bool> holds(wanted.size(), false);
    while (const dirent* fd = ::readdir(fds)) {
      if (!AllDigits(fd->d_name)) continue;
      // stat() follows the fd link to the open file itself; it opens nothing.
      struct stat st {};
      const std::string link = fd_dir + "/" + fd->d_name;
      if (::stat(link.c_str(), &st) != 0) continue;
      for (size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i].Matches(st)) holds[i] = true;
      }
    }
    ::closedir(fds);
    if (std::find(holds.begin(), holds.end(), true) == holds.end()) continue;
    const PortHolder holder{pid, ProcessName(pid)};
    for (size_t i = 0; i < holds.size(); ++i) {
      if (holds[i]) result[i].push_back(holder);
    }
  }
  ::closedir(proc);
  for (auto& holders : result) {
    std::sort(holders.begin(), holders.end(),
              [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  }
#endif
  return result;
}

std::vector<PortHolder> FindHolders(const std::string& device_path) {
  return FindHoldersOfEach({device_path}).front();
}

std::string ProcessName(int pid) {
#ifdef _WIN32
  (void)pid;
  return {};
#else
  if (pid <= 0) return {};
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
#endif
}

bool IsModemManager(const PortHolder& holder) {
  // comm is cut to 15 bytes; "ModemManager" fits.
  return holder.name == "ModemManager";
}

/*
 * Derives a device's names from its resolved path and file metadata. NamesOf resolves the path
 * once, hands the result to KernelNameOf and StableLinksOf, and passes each candidate through one
 * step that drops empty and repeated names. Sysfs is looked up by device number, so a node's own
 * spelling does not matter there. No state is kept between calls; on Windows the stat and sysfs
 * lookups are compiled out.
 */
#include "ports/device_names.h"

#include <algorithm>

#include "base/path.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace velmo::ports {

namespace {

using base::BaseName;

#ifndef _WIN32
bool ReadLink(const std::string& path, std::string* target) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
  // counts as failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
  target->assign(buf, static_cast<std::size_t>(n));
  return true;
}
#endif

// KernelName of the path that `resolved` is the resolved form of.
std::string KernelNameOf(const std::string& resolved) {
#ifndef _WIN32
  struct stat st {};
  if (::stat(resolved.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    // For device number 188:0 the link /sys/dev/char/188:0 ends in the device's own directory, so
    // a target ending in "/ttyUSB0" yields "ttyUSB0".
    const std::string sys = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                            std::to_string(minor(st.st_rdev));
    std::string target;
    if (ReadLink(sys, &target) && !BaseName(target).empty()) return BaseName(target);
  }
  // Keeps subdirectories, so "/dev/pts/18" gives "pts/18" where the base name would be just "18".
  if (resolved.rfind("/dev/", 0) == 0 && resolved.size() > 5) return resolved.substr(5);
#endif
  return BaseName(resolved);
}

#ifndef _WIN32
// The stable links to `path`, whose resolved form is `resolved`, sorted.
std::vector<std::string> StableLinksOf(const std::string& path, const std::string& resolved) {
  std::vector<std::string> links;
  for (const char* dir : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
    DIR* d = ::opendir(dir);
    if (d == nullptr) continue;
    while (const dirent* entry = ::readdir(d)) {
      if (entry->d_name[0] == '.') continue;
      const std::string link = std::string(dir) + "/" + entry->d_name;
      // By where it points (also when the node is gone), else by the file.
      if (base::ResolvedPath(link) == resolved || SameDevice(link, path)) links.push_back(link);
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting keeps the result the same from run to run.
  std::sort(links.begin(), links.end());
  return links;
}
#endif

}  // namespace

DeviceNames NamesOf(const std::string& path) {
  DeviceNames names;
  names.resolved = base::ResolvedPath(path);
  names.kernel = KernelNameOf(names.resolved);
  auto add = [&](const std::string& name) {
    if (!name.empty() && std::find(names.known.begin(), names.known.end(), name) ==
                             names.known.end())
      names.known.push_back(name);
  };
  add(path);
#ifndef _WIN32
  add(names.resolved);
  const std::string kernel_node = "/dev/" + names.kernel;
  // The kernel name need not exist as a node under /dev, or may belong to another file there, so
  // it is checked before being added.
  if (SameDevice(kernel_node, path)) add(kernel_node);
  for (const std::string& link : StableLinksOf(path, names.resolved)) add(link);
#endif
  return names;
}

std::string KernelName(const std::string& path) {
  return KernelNameOf(base::ResolvedPath(path));
}

bool IsTerminalNode(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  // Majors 136 to 143 are pseudo-terminal slaves, which have no sysfs entry for the lookup below
  // to find.
  if (major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143) return true;  // /dev/pts/N
  std::string subsystem;
  const std::string sys = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                          std::to_string(minor(st.st_rdev)) + "/subsystem";
  return ReadLink(sys, &subsystem) && BaseName(subsystem) == "tty";
#endif
}

bool SameDevice(const std::string& a, const std::string& b) {
  // Identical paths match even when nothing exists there; differing paths need both stats to
  // succeed.
  if (a == b) return true;
#ifdef _WIN32
  return false;
#else
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  // Separate nodes have different inodes, so two made for 188:0 match only by device number.
  return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev != 0 && sa.st_rdev == sb.st_rdev;
#endif
}

}  // namespace velmo::ports

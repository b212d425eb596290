#include "ports/device_names.h"

#include <algorithm>

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace velmo {

namespace {

#ifndef _WIN32
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t slash = std::min(path.find('/', i), path.size());
    if (slash > i) parts.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

#endif

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#ifndef _WIN32
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return "/" + path;
  return std::string(cwd) + "/" + path;
}

bool ReadLink(const std::string& path, std::string* target) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
  target->assign(buf, static_cast<std::size_t>(n));
  return true;
}
#endif

}  // namespace

std::string ResolvedPath(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  if (path.empty()) return path;
  // Components still to walk, last first; what is resolved so far.
  std::vector<std::string> todo = Components(Absolute(path));
  std::reverse(todo.begin(), todo.end());
  std::vector<std::string> done;
  int links = 0;
  while (!todo.empty()) {
    const std::string part = todo.back();
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(part);
    std::string target;
    struct stat st {};
    if (::lstat(Joined(done).c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++links > 40 || !ReadLink(Joined(done), &target)) continue;  // a loop: leave it
    done.pop_back();
    if (!target.empty() && target[0] == '/') done.clear();
    std::vector<std::string> more = Components(target);
    for (auto it = more.rbegin(); it != more.rend(); ++it) todo.push_back(*it);
  }
  return Joined(done);
#endif
}

std::string KernelName(const std::string& path) {
#ifdef _WIN32
  return BaseName(path);
#else
  const std::string resolved = ResolvedPath(path);
  struct stat st {};
  if (::stat(resolved.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    const std::string sys = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                            std::to_string(minor(st.st_rdev));
    std::string target;
    if (ReadLink(sys, &target) && !BaseName(target).empty()) return BaseName(target);
  }
  if (resolved.rfind("/dev/", 0) == 0 && resolved.size() > 5) return resolved.substr(5);
  return BaseName(resolved);
#endif
}

bool SameDevice(const std::string& a, const std::string& b) {
  if (a == b) return true;
#ifdef _WIN32
  return false;
#else
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev != 0 && sa.st_rdev == sb.st_rdev;
#endif
}

std::vector<std::string> StableLinksTo(const std::string& path) {
  std::vector<std::string> links;
#ifndef _WIN32
  const std::string resolved = ResolvedPath(path);
  for (const char* dir : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
    DIR* d = ::opendir(dir);
    if (d == nullptr) continue;
    while (const dirent* entry = ::readdir(d)) {
      if (entry->d_name[0] == '.') continue;
      const std::string link = std::string(dir) + "/" + entry->d_name;
      // By where it points (also when the node is gone), else by the file.
      if (ResolvedPath(link) == resolved || SameDevice(link, path)) links.push_back(link);
    }
    ::closedir(d);
  }
  std::sort(links.begin(), links.end());
#else
  (void)path;
#endif
  return links;
}

std::vector<std::string> KnownNames(const std::string& path) {
  std::vector<std::string> names;
  auto add = [&](const std::string& name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  };
  add(path);
#ifndef _WIN32
  add(ResolvedPath(path));
  const std::string kernel_node = "/dev/" + KernelName(path);
  if (SameDevice(kernel_node, path)) add(kernel_node);
  for (const std::string& link : StableLinksTo(path)) add(link);
#endif
  return names;
}

}  // namespace velmo

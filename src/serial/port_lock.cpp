#include "serial/port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool Alive(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The pid in a lock file: ten characters and a line feed, or (older
// programs) the binary int; 0 when unreadable.
pid_t ReadPid(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  if (n == static_cast<ssize_t>(sizeof(int)) && (text[0] < ' ' || text[3] < ' ')) {
    int binary = 0;
    std::memcpy(&binary, text, sizeof binary);
    return binary;
  }
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return pid > 0 && pid < 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

// "a/b//c/" -> {"a", "b", "c"}.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

}  // namespace

int CPortLock::ResolvePath(const std::string& path, std::string* resolved) {
  if (path.empty()) return ENOENT;
  std::string done;  // resolved so far: "" is the root
  if (path[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return errno;
    done = cwd;
    if (done == "/") done.clear();
  }
  // Components still to walk, the next one last.
  std::vector<std::string> todo = Components(path);
  std::reverse(todo.begin(), todo.end());
  int links = 0;
  while (!todo.empty()) {
    const std::string part = todo.back();
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      done.erase(done.empty() ? 0 : done.rfind('/'));
      continue;
    }
    const std::string next = done + "/" + part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return errno;
    if (!S_ISLNK(st.st_mode)) {
      if (!todo.empty() && !S_ISDIR(st.st_mode)) return ENOTDIR;
      done = next;
      continue;
    }
    if (++links > 40) return ELOOP;
    char target[4096];
    const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
    if (n < 0) return errno;
    const std::string text(target, static_cast<std::size_t>(n));
    if (!text.empty() && text[0] == '/') done.clear();
    std::vector<std::string> more = Components(text);
    todo.insert(todo.end(), more.rbegin(), more.rend());
  }
  *resolved = done.empty() ? "/" : done;
  return 0;
}

std::string CPortLock::LockDir() {
  const char* dir = std::getenv("VELMO_LOCK_DIR");
  return dir && *dir ? dir : "/var/lock";
}

std::string CPortLock::LockPath(const std::string& device) {
  std::string name = device;
  if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
  while (!name.empty() && name[0] == '/') name.erase(0, 1);
  for (char& c : name)
    if (c == '/') c = '_';
  return LockDir() + "/LCK.." + name;
}

pid_t CPortLock::Holder(const std::string& device) {
  const pid_t pid = ReadPid(LockPath(device));
  return Alive(pid) ? pid : 0;
}

CPortLock::Result CPortLock::Acquire(const std::string& device, pid_t* holder) {
  Release();
  const std::string path = LockPath(device);
  // Written whole under a name of our own, then linked into place: the
  // link either makes the lock, complete, or fails because one exists.
  static std::atomic<unsigned> counter{0};
  char tmp_name[64];
  std::snprintf(tmp_name, sizeof tmp_name, "/LTMP.%ld.%u",
                static_cast<long>(::getpid()), counter++);
  const std::string tmp = LockDir() + tmp_name;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Result::kNoLocking;
  char text[16];
  const int len = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
  const bool written = ::write(fd, text, static_cast<size_t>(len)) == len;
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return Result::kNoLocking;
  }

  Result result = Result::kNoLocking;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::link(tmp.c_str(), path.c_str()) == 0) {
      m_path = path;
      result = Result::kLocked;
      break;
    }
    if (errno != EEXIST) break;
    const pid_t pid = ReadPid(path);
    if (Alive(pid)) {
      if (holder) *holder = pid;
      result = Result::kBusy;
      break;
    }
    // Left by a process that is gone (or unreadable): take it over.
    ::unlink(path.c_str());
    result = Result::kBusy;  // if the second link fails too, someone raced us
    if (holder) *holder = 0;
  }
  ::unlink(tmp.c_str());
  return result;
}

void CPortLock::Release() {
  if (m_path.empty()) return;
  // Only our own lock: never one a stale-lock cleaner handed to another.
  if (ReadPid(m_path) == ::getpid()) ::unlink(m_path.c_str());
  m_path.clear();
}

#include "serial/port_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "base/byte_text.h"
#include "base/path.h"
#include "serial/safe_file.h"

namespace {

using velmo::serial::OpenedFile;
using Fd = velmo::serial::UniqueFd;

// How long a take-over waits for another copy's take-over of the same
// folder to end: it takes microseconds, so only someone holding the
// folder's flock on purpose makes us wait this long.
constexpr auto kTakeOverWait = std::chrono::milliseconds(500);

bool Alive(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The lock files this process holds or is taking, by folder and name.
// Between the locks of one process this decides, before any file is
// looked at; so a lock file with our own pid that none of them holds is
// stale (left by a process of ours that ended, its pid come round to us),
// never another program's.
std::mutex g_heldMutex;
std::set<std::string> g_held;

std::string HeldKey(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Claims the name for one lock of this process: false when another has it.
bool Claim(const std::string& dir, const std::string& name) {
  std::lock_guard<std::mutex> guard(g_heldMutex);
  return g_held.insert(HeldKey(dir, name)).second;
}

void Unclaim(const std::string& dir, const std::string& name) {
  std::lock_guard<std::mutex> guard(g_heldMutex);
  g_held.erase(HeldKey(dir, name));
}

// Whether a lock file holding `pid` keeps the port from us, the name being
// claimed here: a live process other than ours.
bool HoldsIt(pid_t pid) { return pid != ::getpid() && Alive(pid); }

std::vector<std::string> g_stableLinkFolders{"/dev/serial/by-id", "/dev/serial/by-path"};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// What is at a lock file's name: its identity, and the pid it holds (0
// when none: not a regular file, unreadable, no pid in it).
struct Entry {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  pid_t pid = 0;
  // The file could not be opened for want of descriptors: its pid is not
  // known, though its identity is.
  bool unread = false;
};

Entry Look(int dir, const std::string& name) {
  Entry e;
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return e;
  e.exists = true;
  e.dev = st.st_dev;
  e.ino = st.st_ino;
  const OpenedFile file = velmo::serial::OpenFolderEntry(dir, name);
  if (file.fd < 0) {
    e.unread = file.error == EMFILE || file.error == ENFILE;
    return e;
  }
  Fd fd(file.fd);
  struct stat now {};
  if (::fstat(fd.Get(), &now) != 0 || now.st_dev != e.dev || now.st_ino != e.ino) {
    e.exists = false;  // changed between the two looks: look again
    return e;
  }
  char text[64];
  const ssize_t n = ::read(fd.Get(), text, sizeof text);
  if (n > 0) e.pid = CPortLock::ParsePid(text, static_cast<std::size_t>(n));
  return e;
}

std::string RandomTag() {
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy yet (early boot): a guess is still hard enough, and O_EXCL
    // keeps a guessed name from being used anyway.
    static std::atomic<unsigned long long> counter{0};
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned long long mix = (static_cast<unsigned long long>(ts.tv_nsec) << 20) ^
                             static_cast<unsigned long long>(ts.tv_sec) ^
                             (counter++ * 0x9E3779B97F4A7C15ull) ^
                             reinterpret_cast<std::uintptr_t>(&mix);
    std::memcpy(bytes, &mix, sizeof bytes);
  }
  char text[2 * sizeof bytes + 1];
  for (std::size_t i = 0; i < sizeof bytes; ++i)
    std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

std::string Why(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Our pid, written whole under a name nobody can foretell, to be linked
// into place: the link either makes the lock, complete, or fails because
// one exists. -1 with *why when it cannot be made.
int MakeTemp(int dir, const std::string& dir_name, std::string* name, struct stat* st,
             std::string* why) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    *name = "LTMP." + std::to_string(::getpid()) + "." + RandomTag();
    const int fd = ::openat(dir, name->c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                            0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      *why = Why(dir_name, errno);
      return -1;
    }
    char text[16];
    const int len = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
    const bool written = ::write(fd, text, static_cast<size_t>(len)) == len;
    const int error = errno;
    const bool known = ::fstat(fd, st) == 0;
    ::close(fd);
    if (written && known) return 0;
    ::unlinkat(dir, name->c_str(), 0);
    *why = Why(dir_name, written ? errno : error);
    return -1;
  }
  *why = Why(dir_name, EEXIST);
  return -1;
}

// The folder's flock, held by every copy of us while it takes over a stale
// lock, so that two of them never both judge one lock stale and each
// replace it.
class TakeOverGuard {
 public:
  explicit TakeOverGuard(int dir) : m_dir(dir) {
    const auto until = std::chrono::steady_clock::now() + kTakeOverWait;
    for (;;) {
      if (::flock(dir, LOCK_EX | LOCK_NB) == 0) {
        m_held = true;
        return;
      }
      // A folder where flock() is not known (some network file systems):
      // without the guard, the rename below still keeps a take-over from
      // removing anything but the stale lock.
      if (errno != EWOULDBLOCK && errno != EINTR) {
        m_unguarded = true;
        return;
      }
      if (std::chrono::steady_clock::now() >= until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~TakeOverGuard() {
    if (m_held) ::flock(m_dir, LOCK_UN);
  }
  bool Ok() const { return m_held || m_unguarded; }

 private:
  int m_dir;
  bool m_held = false;
  bool m_unguarded = false;
};

}  // namespace

pid_t CPortLock::ParsePid(const char* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size && IsSpace(data[i])) ++i;
  const std::size_t digits = i;
  long long pid = 0;
  while (i < size && data[i] >= '0' && data[i] <= '9') {
    if (pid < 0x7fffffff) pid = pid * 10 + (data[i] - '0');
    ++i;
  }
  const bool text = i > digits && (i == size || IsSpace(data[i]));
  if (text) return pid > 0 && pid < 0x7fffffff ? static_cast<pid_t>(pid) : 0;
  if (size == sizeof(int)) {
    int binary = 0;
    std::memcpy(&binary, data, sizeof binary);
    return binary > 0 ? binary : 0;
  }
  return 0;
}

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
  std::vector<std::string> todo = velmo::base::Components(path);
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
    std::vector<std::string> more = velmo::base::Components(text);
    todo.insert(todo.end(), more.rbegin(), more.rend());
  }
  *resolved = done.empty() ? "/" : done;
  return 0;
}

std::string CPortLock::LockDir() {
  const char* dir = std::getenv("VELMO_LOCK_DIR");
  return dir && *dir ? dir : "/var/lock";
}

std::string CPortLock::LockName(const std::string& path) {
  std::string name;
  if (path.rfind("/dev/", 0) == 0) {
    name = path.substr(5);
    for (char& c : name)
      if (c == '/') c = '_';
  } else {
    name = velmo::base::BaseName(path);
  }
  return "LCK.." + name;
}

std::string CPortLock::LockPath(const std::string& device) {
  return LockDir() + "/" + LockName(device);
}

pid_t CPortLock::Holder(const std::string& device) {
  const OpenedFile dir = velmo::serial::OpenFile(LockDir(), velmo::serial::FileWant::kFolder);
  if (dir.fd < 0) return 0;
  Fd hold(dir.fd);
  const pid_t pid = Look(dir.fd, LockName(device)).pid;
  return Alive(pid) ? pid : 0;
}

namespace {

// Makes `name` a link to our `temp` file: kLocked, kBusy with *holder, or
// kNoLocking with *why.
CPortLock::Result LinkInto(int dir, const std::string& dir_name, const std::string& temp,
                           const std::string& name, pid_t* holder, std::string* why) {
  using Result = CPortLock::Result;
  const auto until = std::chrono::steady_clock::now() + kTakeOverWait;
  for (;;) {
    if (::linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0) return Result::kLocked;
    if (errno != EEXIST) {
      *why = Why(dir_name + "/" + name, errno);
      return Result::kNoLocking;
    }
    if (std::chrono::steady_clock::now() >= until) {
      *holder = 0;  // it keeps changing under us: someone else is at it
      return Result::kBusy;
    }
    const Entry seen = Look(dir, name);
    if (!seen.exists) continue;  // gone meanwhile: try again
    if (HoldsIt(seen.pid)) {
      *holder = seen.pid;
      return Result::kBusy;
    }

    // Stale: its process is gone, or it holds none. Take it over.
    const TakeOverGuard guard(dir);
    if (!guard.Ok()) {
      *holder = 0;
      return Result::kBusy;
    }
    const Entry now = Look(dir, name);
    if (!now.exists || now.dev != seen.dev || now.ino != seen.ino || HoldsIt(now.pid))
      continue;
    // Moved aside to a name of our own first, and removed only when it is
    // still the file judged stale: a program that does not take the
    // folder's flock may have put its own fresh lock there meanwhile.
    const std::string aside = temp + ".stale";
    if (::renameat(dir, name.c_str(), dir, aside.c_str()) != 0) {
      if (errno == ENOENT) continue;
      // Someone else's, in a folder where only its owner may remove it.
      *holder = 0;
      return Result::kBusy;
    }
    struct stat moved {};
    const bool stale = ::fstatat(dir, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
                       moved.st_dev == seen.dev && moved.st_ino == seen.ino;
    if (!stale) {
      // Put back what is not ours to remove, unless a lock has been made
      // in its place since: that one wins.
      if (::renameat2(dir, aside.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0)
        ::unlinkat(dir, aside.c_str(), 0);
      continue;
    }
    ::unlinkat(dir, aside.c_str(), S_ISDIR(moved.st_mode) ? AT_REMOVEDIR : 0);
    if (::linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0) return Result::kLocked;
    if (errno != EEXIST) {
      *why = Why(dir_name + "/" + name, errno);
      return Result::kNoLocking;
    }
  }
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// udev's stable names of `device` (resolved): the links in the by-id and
// by-path folders that lead to it, sorted, as another program may be given
// any of them and lock that name.
std::vector<std::string> StableLinksTo(const std::string& device) {
  std::vector<std::string> links;
  for (const std::string& folder : g_stableLinkFolders) {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) continue;
    while (const dirent* entry = ::readdir(d)) {
      if (entry->d_name[0] == '.') continue;
      const std::string link = folder + "/" + entry->d_name;
      std::string resolved;
      if (IsLink(link) && CPortLock::ResolvePath(link, &resolved) == 0 && resolved == device)
        links.push_back(link);
    }
    ::closedir(d);
  }
  std::sort(links.begin(), links.end());
  return links;
}

}  // namespace

CPortLock::Result CPortLock::Acquire(const std::string& given, const std::string& device,
                                     pid_t* holder) {
  Release();
  m_problem.clear();
  pid_t ignored = 0;
  if (!holder) holder = &ignored;
  *holder = 0;

  // The device's own name first; then the name the port was given by, and
  // every stable name of the device, each locked as the program given that
  // name would lock it.
  std::vector<std::string> names{LockName(device)};
  auto add = [&names](const std::string& path) {
    const std::string name = LockName(path);
    if (name != "LCK.." && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  };
  if (given != device && IsLink(given)) add(given);
  for (const std::string& link : StableLinksTo(device)) add(link);

  const std::string dir_name = LockDir();
  const OpenedFile dir = velmo::serial::OpenFile(dir_name, velmo::serial::FileWant::kFolder);
  if (dir.fd < 0) {
    m_problem = dir.why;
    return Result::kNoLocking;
  }
  Fd hold(dir.fd);
  std::string temp;
  struct stat made {};
  if (MakeTemp(dir.fd, dir_name, &temp, &made, &m_problem) != 0) return Result::kNoLocking;

  m_dir = dir_name;
  m_dev = made.st_dev;
  m_ino = made.st_ino;
  Result result = Result::kLocked;
  for (const std::string& name : names) {
    std::string why;
    if (!Claim(dir_name, name)) {
      // Another lock of this process has the name. A link's name: another
      // port of the run has a link of that name, in another folder, and
      // the device's own lock is ours. The device's own: it is this run's.
      if (!m_names.empty()) continue;
      *holder = ::getpid();
      result = Result::kBusy;
      break;
    }
    const Result one = LinkInto(dir.fd, dir_name, temp, name, holder, &why);
    if (one == Result::kLocked) {
      m_names.push_back(name);
      continue;
    }
    Unclaim(dir_name, name);
    if (one == Result::kNoLocking && !m_names.empty()) {
      // The device's own lock is made; the link's name could not be
      // locked (too long for the folder, say): said, not fatal.
      m_problem = why;
      continue;
    }
    result = one;
    m_problem = one == Result::kNoLocking ? why : std::string();
    break;
  }
  ::unlinkat(dir.fd, temp.c_str(), 0);
  if (result != Result::kLocked) Release();
  return result;
}

void CPortLock::SetStableLinkFolders(const std::vector<std::string>& folders) {
  g_stableLinkFolders = folders;
}

std::string CPortLock::Warning(const std::string& port) const {
  if (m_problem.empty()) return "";
  // The problem names the folder, which comes from the environment as it
  // was set: escaped, as every outside text is.
  return velmo::base::EscapedText("no lock file for " + port + " (" + m_problem +
                                  "); the run goes on without one, so programs that honour "
                                  "lock files (minicom, picocom) may open the port during "
                                  "the run");
}

void CPortLock::Release() {
  if (m_names.empty()) return;
  const OpenedFile dir = velmo::serial::OpenFile(m_dir, velmo::serial::FileWant::kFolder);
  if (dir.fd >= 0) {
    Fd hold(dir.fd);
    // Only our own lock: never one a stale-lock cleaner handed to another.
    // Where no descriptor is left to read it by, the file we made (its
    // identity) is ours still.
    for (const std::string& name : m_names) {
      const Entry e = Look(dir.fd, name);
      if (e.exists && e.dev == m_dev && e.ino == m_ino && (e.unread || e.pid == ::getpid()))
        ::unlinkat(dir.fd, name.c_str(), 0);
    }
  } else if (dir.error == EMFILE || dir.error == ENFILE) {
    // A process out of descriptors (another thread took the last) still
    // removes its locks, by their paths: each is the file we made.
    for (const std::string& name : m_names) {
      const std::string path = m_dir + "/" + name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino)
        ::unlink(path.c_str());
    }
  }
  for (const std::string& name : m_names) Unclaim(m_dir, name);
  m_names.clear();
}

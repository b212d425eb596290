/*
 * Opens a file by walking its path one component at a time, holding a descriptor of the folder
 * reached so far and looking up the next part relative to it. OpenFile keeps the parts still to
 * walk on a stack, and a link's target is pushed onto it. Each entry is examined first and then
 * opened with flags that refuse a link; one that changed in between goes back on the stack, under
 * the same step limit as links. OpenFolderEntry and CreateFolderEntry take a folder the caller
 * already holds open.
 */
#include "serial/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/path.h"

namespace velmo::serial {
namespace {

// Links followed, plus entries that changed under us and were looked at
// again, before giving up (the kernel allows 40 links).
constexpr int kMaxSteps = 40;

using Fd = UniqueFd;

OpenedFile Failure(int error, const std::string& why) {
  OpenedFile o;
  o.error = error;
  o.why = why;
  return o;
}

// The code arrives as an argument, so building the text cannot change what is reported.
OpenedFile SystemFailure(int error, const std::string& path) {
  return Failure(error, path + ": " + std::strerror(error));
}

OpenedFile Success(int fd) {
  OpenedFile o;
  o.fd = fd;
  return o;
}


// `folder` is "" for the working folder.
std::string Join(const std::string& folder, const std::string& name) {
  // Join("", "a") gives "a", Join("/", "a") gives "/a" and Join("/tmp", "a") gives "/tmp/a".
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string Shown(const std::string& folder) { return folder.empty() ? "." : folder; }

// A folder where anyone may put an entry that others then meet.
bool Shared(const struct stat& folder) {
  // Both bits are needed: mode 1777 counts, 0777 and 1755 do not.
  return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

// The folder's owner is accepted because the sticky bit lets that user replace entries there
// anyway.
bool OwnedByCallerOrFolder(const struct stat& entry, const struct stat& folder) {
  return entry.st_uid == ::geteuid() || entry.st_uid == folder.st_uid;
}

std::string Uid(uid_t uid) { return "uid " + std::to_string(uid); }

// With O_NOFOLLOW a link swapped in fails with ELOOP; O_NONBLOCK keeps a pipe swapped in from
// stalling the open, and O_NOCTTY keeps a terminal from becoming the controlling one.
const int kNoFollow = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

void UniqueFd::Reset(int fd) {
  // The old descriptor is closed first, so `fd` must not be the one already held.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

const char* FileKindName(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "of an unknown kind";
}

OpenedFile OpenFolderEntry(int folder_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return SystemFailure(errno, name);
  // Checked before the open, since merely opening a device can have effects.
  if (!S_ISREG(st.st_mode))
    return Failure(EINVAL, name + ": " + FileKindName(st.st_mode) + ", not a regular file");
  Fd fd(::openat(folder_fd, name.c_str(), O_RDONLY | kNoFollow));
  if (fd.Get() < 0) return SystemFailure(errno, name);
  // Swapped for something else since the look above?
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    return Failure(EINVAL, name + ": not a regular file");
  // Release hands the descriptor to the result; otherwise `fd` would close it on return.
  return Success(fd.Release());
}

OpenedFile CreateFolderEntry(int folder_fd, const std::string& name) {
  // O_EXCL neither follows a link nor opens what is there already.
  const int fd =
      ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | kNoFollow, 0644);
  return fd >= 0 ? Success(fd) : SystemFailure(errno, name);
}

OpenedFile OpenFile(const std::string& path, FileWant want) {
  // Fails with ENOENT instead of standing for the working folder, where a relative walk starts.
  if (path.empty()) return SystemFailure(ENOENT, "\"\"");
  const bool absolute = path[0] == '/';
  // O_PATH needs no read permission on the folder, so folders that may only be searched can still
  // be walked through.
  Fd dir(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) return SystemFailure(errno, absolute ? "/" : ".");
  std::string where = absolute ? "/" : "";  // the folder `dir` is, for messages

  // Components still to walk, the next one last.
  std::vector<std::string> todo = base::Components(path);
  // "a/b/c" is stored as c, b, a: pop_back yields a, and a link's target can go on top.
  std::vector<std::string> reversed(todo.rbegin(), todo.rend());
  todo.swap(reversed);
  int steps = 0;

  for (;;) {
    if (todo.empty()) {
      // The path ends in a folder: "/", ".", "..", a trailing "/".
      if (want != FileWant::kFolder) return SystemFailure(EISDIR, path);
      // `dir` is an O_PATH descriptor, which can be neither read nor locked, so the folder is
      // opened anew through ".".
      const int fd = ::openat(dir.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      return fd >= 0 ? Success(fd) : SystemFailure(errno, path);
    }
    const std::string part = todo.back();
    todo.pop_back();
    // Worked out anew each round: when the final part is a link, the last part of its target
    // becomes the last one.
    const bool last = todo.empty();
    const std::string here = Join(where, part);
    // Looks at this part again (it changed under us), or follows a link:
    // either counts against the limit.
    auto again = [&] {
      todo.push_back(part);
      return ++steps <= kMaxSteps;
    };
    if (part == ".") continue;
    if (part == "..") {
      // Taken from the open folder, not by trimming text: after a link to /var/log, ".." is /var,
      // not the folder that held the link.
      const int up = ::openat(dir.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (up < 0) return SystemFailure(errno, here);
      dir.Reset(up);
      where = here;
      continue;
    }
    struct stat folder {};
    if (::fstat(dir.Get(), &folder) != 0) return SystemFailure(errno, where);
    struct stat st {};
    if (::fstatat(dir.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      // Only a missing final part is created; a missing folder on the way stays an error. A link
      // to a missing file also ends up here, with the target's name, so appending creates the
      // target.
      if (error != ENOENT || !last || want != FileWant::kAppend) return SystemFailure(error, here);
      // A new file. O_EXCL neither follows a link nor opens what someone
      // else made in the meantime: should one appear, look again.
      const int fd = ::openat(dir.Get(), part.c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_EXCL | kNoFollow, 0644);
      if (fd >= 0) return Success(fd);
      if (errno == EEXIST && again()) continue;
      return SystemFailure(errno, here);
    }

    if (S_ISLNK(st.st_mode)) {
      if (Shared(folder) && !OwnedByCallerOrFolder(st, folder))
        return Failure(EACCES, here + ": a link that " + Uid(st.st_uid) + " made in " +
                                   Shown(where) +
                                   ", a folder every user may write to; a link there "
                                   "is followed only when it is yours or the folder "
                                   "owner's");
      char target[4096];
      // readlinkat writes no terminator; the length is `n` alone.
      const ssize_t n = ::readlinkat(dir.Get(), part.c_str(), target, sizeof target - 1);
      if (n < 0) {
        if (errno == EINVAL && again()) continue;  // no longer a link
        return SystemFailure(errno, here);
      }
      // Two links that point at each other end here with ELOOP, at step 41.
      if (++steps > kMaxSteps) return SystemFailure(ELOOP, path);
      const std::string text(target, static_cast<std::size_t>(n));
      // A relative target continues from `dir`, the folder that holds the link; an absolute one
      // restarts at the root.
      if (!text.empty() && text[0] == '/') {
        dir.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.Get() < 0) return SystemFailure(errno, "/");
        where = "/";
      }
      const std::vector<std::string> more = base::Components(text);
      // With c still to walk and a link to "x/y", the stack becomes c, y, x, so x comes next.
      todo.insert(todo.end(), more.rbegin(), more.rend());
      continue;
    }

    if (!last || want == FileWant::kFolder) {
      if (!S_ISDIR(st.st_mode)) return SystemFailure(ENOTDIR, here);
      // The final folder must be readable for the caller; those on the way only serve lookups.
      const int flags = last ? O_RDONLY | O_DIRECTORY : O_PATH | O_DIRECTORY;
      const int fd = ::openat(dir.Get(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        if ((errno == ELOOP || errno == ENOTDIR) && again()) continue;  // swapped
        return SystemFailure(errno, here);
      }
      if (last) return Success(fd);
      // Closes the previous folder, so it must follow the openat that was relative to it.
      dir.Reset(fd);
      where = here;
      continue;
    }

    // The file itself.
    if (!S_ISREG(st.st_mode))
      return Failure(EINVAL, here + ": " + FileKindName(st.st_mode) + ", not a regular file");
    if (want == FileWant::kAppend && Shared(folder)) {
      if (!OwnedByCallerOrFolder(st, folder))
        return Failure(EACCES, here + ": a file of " + Uid(st.st_uid) + " in " +
                                   Shown(where) +
                                   ", a folder every user may write to; a file there is "
                                   "written only when it is yours or the folder owner's");
      // The other name may be a file elsewhere, which appending would change.
      if (st.st_nlink > 1)
        return Failure(EACCES, here + ": a file with other names (hard links), in " +
                                   Shown(where) +
                                   ", a folder every user may write to; not written");
    }
    // Without O_CREAT, a file removed since the look gives ENOENT and is not made anew.
    const int access = want == FileWant::kAppend ? O_WRONLY | O_APPEND : O_RDONLY;
    Fd fd(::openat(dir.Get(), part.c_str(), access | kNoFollow));
    if (fd.Get() < 0) {
      if (errno == ELOOP && again()) continue;  // became a link since the look
      return SystemFailure(errno, here);
    }
    struct stat now {};
    if (::fstat(fd.Get(), &now) != 0) return SystemFailure(errno, here);
    // The ownership and link checks were made on `st`; they hold for the opened file only if
    // device and inode both match.
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) {  // swapped
      if (again()) continue;
      // No call failed here, so errno says nothing and a code is chosen.
      return SystemFailure(ELOOP, here);
    }
    return Success(fd.Release());
  }
}

}  // namespace velmo::serial

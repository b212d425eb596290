// Opening files in folders that other users may write to (the lock folder,
// a report under /tmp) without being led by what they put there:
//
// - no open that can block: a named pipe, a device or a file under a lease
//   is never waited for (O_NONBLOCK), and only a regular file is opened for
//   reading or writing, a folder where one is asked for;
// - a link on the way is followed as the kernel's protected-symlinks rule
//   would allow, whatever that setting is: in a folder every user may write
//   to and that has the sticky bit (/tmp, /var/lock), only a link that
//   belongs to the caller or to the folder's owner;
// - an existing file in such a folder is appended to only when it belongs
//   to the caller or the folder's owner and has no other name (a hard
//   link), as the protected-regular rule would have it;
// - each step is taken relative to the folder opened in the step before, so
//   that nothing can be swapped between a check and the open it guards.
//
// POSIX only.
#pragma once

#include <sys/types.h>

#include <string>

namespace velmo::serial {

enum class FileWant {
  kRead,    // an existing regular file, read-only
  kAppend,  // a regular file, write-only, appending; made (0644) when missing
  kFolder,  // an existing folder, read-only, for the *at() calls and flock()
};

struct OpenedFile {
  int fd = -1;      // ours to close; -1 when the open failed
  int error = 0;    // the errno of the failure
  std::string why;  // "PATH: what is wrong", in words
};

OpenedFile OpenFile(const std::string& path, FileWant want);

// A descriptor closed when it goes out of scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  void Reset(int fd = -1);
  int Get() const { return m_fd; }
  int Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};

// An entry of an open folder for reading, never through a link: the
// lock folder's files, which anyone may have made.
OpenedFile OpenFolderEntry(int folder_fd, const std::string& name);

// A new regular file of an open folder, write-only: never a name that is
// there already (a link, a file someone made), which fails with EEXIST for
// the caller to choose another name.
OpenedFile CreateFolderEntry(int folder_fd, const std::string& name);

// "a named pipe", "a folder", "a symbolic link", ... for what is not a
// regular file.
const char* FileKindName(mode_t mode);

}  // namespace velmo::serial

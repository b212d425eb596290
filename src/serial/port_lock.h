// The UUCP-style lock file that keeps a tty ours across the gaps in which
// the connection is closed (between probe rates, around the rate switch).
//
// /var/lock/LCK..<name> holds the owner's process id as ten characters and
// a line feed, the form minicom, picocom and Qt's serial port honour too.
// <name> is the device's path below /dev after symlinks are resolved, with
// any further '/' as '_' (/dev/ttyUSB0 -> ttyUSB0, /dev/pts/3 -> pts_3), so
// that every name of one device shares one lock. A lock whose process is
// gone is stale and taken over. VELMO_LOCK_DIR names another folder (tests).
#pragma once

#include <sys/types.h>

#include <string>

class CPortLock {
 public:
  enum class Result {
    kLocked,     // the lock is ours
    kBusy,       // a live process holds it (*holder)
    kNoLocking,  // locks cannot be made here (no folder, no right): none taken
  };

  CPortLock() = default;
  ~CPortLock() { Release(); }
  CPortLock(const CPortLock&) = delete;
  CPortLock& operator=(const CPortLock&) = delete;

  // device: the resolved device path.
  Result Acquire(const std::string& device, pid_t* holder);
  void Release();
  bool Held() const { return !m_path.empty(); }

  // The path with every symlink followed and "." and ".." taken out, from
  // lstat and readlink alone: 0, or the errno of the step that failed.
  // (Not realpath(): umockdev's wrapper of it breaks the tests that fake
  // /dev and /sys.)
  static int ResolvePath(const std::string& path, std::string* resolved);

  static std::string LockDir();
  static std::string LockPath(const std::string& device);
  // The live process holding the device's lock; 0 when there is none.
  static pid_t Holder(const std::string& device);

 private:
  std::string m_path;  // of the lock file we made; empty when none
};

// The UUCP-style lock files that keep a tty ours across the gaps in which
// the connection is closed (between probe rates, around the rate switch).
//
// /var/lock/LCK..<name> holds the owner's process id as ten characters and
// a line feed, the form minicom, picocom and Qt's serial port honour too.
// A device is locked under the name of its path with every symlink
// followed (/dev/ttyUSB0 -> ttyUSB0, /dev/pts/3 -> pts_3), so that every
// name of one device shares one lock, and, when the port was given as a
// link, also under the link's own name (/tmp/ttyMODEM -> ttyMODEM), which
// is the one minicom locks when given that link, and under each of udev's
// stable names of the device (/dev/serial/by-id/x -> serial_by-id_x), which
// another program may have been given. A lock whose process is gone (or
// that holds no process id at all) is stale and taken over; so is one with
// our own pid that this process does not hold (a process of ours that
// ended, its pid come round). A link's name that another port of this
// process holds (/a/ttyM and /b/ttyM, two devices) is left to that port.
// Letting them go needs no descriptor: a process that has run out of them
// still removes its locks.
// VELMO_LOCK_DIR names another folder.
//
// The lock folder is open to every user: nothing in it is opened so that
// it could block, followed if it is a link, or read if it is not a regular
// file (see safe_file.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

class CPortLock {
 public:
  enum class Result {
    kLocked,     // the lock is ours
    kBusy,       // a live process holds it (*holder; 0 when unknown)
    kNoLocking,  // locks cannot be made here (no folder, no right): none taken
  };

  CPortLock() = default;
  ~CPortLock() { Release(); }
  CPortLock(const CPortLock&) = delete;
  CPortLock& operator=(const CPortLock&) = delete;

  // given: the path the port was named by; device: that path resolved
  // (ResolvePath). All of its locks or none.
  Result Acquire(const std::string& given, const std::string& device, pid_t* holder);
  Result Acquire(const std::string& device, pid_t* holder) {
    return Acquire(device, device, holder);
  }
  void Release();
  bool Held() const { return !m_names.empty(); }
  // Why a lock could not be made (kNoLocking, or a second name that could
  // not be locked), naming the folder; empty when every lock was made.
  const std::string& Problem() const { return m_problem; }
  // The Problem() as a warning about `port` and what it means for the run;
  // empty when there is none.
  std::string Warning(const std::string& port) const;

  // The path with every symlink followed and "." and ".." taken out, from
  // lstat and readlink alone: 0, or the errno of the step that failed.
  // (Not realpath(): umockdev's wrapper of it breaks the tests that fake
  // /dev and /sys.)
  static int ResolvePath(const std::string& path, std::string* resolved);

  static std::string LockDir();
  // The folders whose links are the device's stable names (udev's by-id
  // and by-path); for tests, which make their own.
  static void SetStableLinkFolders(const std::vector<std::string>& folders);
  // "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..serial_by-id_x" for
  // /dev/serial/by-id/x, "LCK..ttyMODEM" for /tmp/ttyMODEM.
  static std::string LockName(const std::string& path);
  static std::string LockPath(const std::string& device);
  // The live process holding the device's lock; 0 when there is none.
  static pid_t Holder(const std::string& device);
  // The process id a lock file holds: text of digits (white space around
  // them) is decimal, whatever its length; four bytes that are not such
  // text are the binary int older programs wrote. 0 when it holds none.
  static pid_t ParsePid(const char* data, std::size_t size);

 private:
  std::string m_dir;                 // the folder the locks are in
  std::vector<std::string> m_names;  // of the lock files we made there
  dev_t m_dev = 0;                   // the one file they all name
  ino_t m_ino = 0;
  std::string m_problem;
};

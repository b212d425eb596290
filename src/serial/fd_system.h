// What the transfer engine (fd_transfer.h) and the TCP connection
// (tcp_socket.h) need of the system, kept apart from them, one small file
// per system: the readiness wait, the monotonic clock, the pause, the
// cancel descriptor. On POSIX a descriptor is a file descriptor and the wait
// is poll(); on Windows it is a Winsock socket and the wait is select().
// Windows has no cancel descriptor: there the console's Ctrl+C (and the
// close of its window) cancels every wait of the process at once
// (CancelEveryWait), which the waits look at in short slices.
#pragma once

#include <climits>
#include <cstdint>

#include "serial/win_types.h"

namespace velmo::serial {

#ifdef _WIN32
using NativeFd = std::uintptr_t;  // SOCKET
#else
using NativeFd = int;
#endif
// No descriptor. A wait on it is a pause that only a cancel can end.
inline constexpr NativeFd kNoFd = static_cast<NativeFd>(-1);

// What a wait waits for; any of them ends it.
enum WaitFor : unsigned {
  kWaitRead = 1,
  kWaitWrite = 2,
  // The outcome of a non-blocking connect: writable, or (Windows) failed.
  kWaitConnect = 4,
};

enum class Readiness {
  kReady,        // ready, or with an error that the next call reports
  kHungUp,       // the system reports an error or a hang-up on it
  kTimedOut,     // possibly a little early: a caller rechecks its clock
  kInterrupted,  // a signal came: the time left is recomputed
  kCancelled,    // the cancel descriptor became readable
  kFailed,       // the wait itself failed
};

// Until `fd` is ready for `events`, `timeout_ms` runs out (< 0: never) or
// `cancel_fd` (-1: none) becomes readable.
Readiness WaitReady(NativeFd fd, unsigned events, int cancel_fd, int timeout_ms);

// The wait's time-out for a wake-up at `until` (ns), rounded up, so that the
// wait does not end just before it and make the caller spin.
inline int WaitMs(std::int64_t until, std::int64_t now) {
  if (until <= now) return 0;
  const std::int64_t ms = (until - now + 999999) / 1000000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Whether `cancel_fd` (-1: none) is readable now.
bool CancelSignalled(int cancel_fd);

// The monotonic clock every wait and pause runs on.
std::int64_t MonotonicNs();

// Sleeps, or less when `cancel_fd` becomes readable; a signal does not cut
// the sleep short.
void PauseMs(DWORD ms, int cancel_fd);

#ifdef _WIN32
// From then on every wait and pause ends as cancelled (a console event has
// come); safe from any thread.
void CancelEveryWait();
#endif

}  // namespace velmo::serial

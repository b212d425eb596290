// The engine's and the connection's system side on POSIX: poll(), the
// monotonic clock, read(2) and write(2).
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "serial/fd_system.h"
#include "serial/fd_transfer.h"

namespace velmo::serial {

namespace {

constexpr std::int64_t kNanosPerMs = 1000000;

// Sleeps until the monotonic clock reaches `until`; a signal does not cut
// the sleep short.
void SleepUntil(std::int64_t until) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(until / 1000000000);
  ts.tv_nsec = static_cast<long>(until % 1000000000);
  // The deadline is absolute, so a retry after a signal reuses ts unchanged and does not lengthen
  // the sleep. clock_nanosleep returns the error itself and leaves errno alone.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

Readiness WaitReady(NativeFd fd, unsigned events, int cancel_fd, int timeout_ms) {
  short wanted = 0;
  if (events & kWaitRead) wanted |= POLLIN;
  if (events & (kWaitWrite | kWaitConnect)) wanted |= POLLOUT;
  // poll() skips a negative descriptor: kNoFd makes this a pause.
  pollfd pfd[2] = {{fd, wanted, 0}, {cancel_fd, POLLIN, 0}};
  const int rc = ::poll(pfd, cancel_fd >= 0 ? 2 : 1, timeout_ms < 0 ? -1 : timeout_ms);
  if (rc < 0) return errno == EINTR ? Readiness::kInterrupted : Readiness::kFailed;
  // Tested before the descriptor's own events, so a cancel wins when both are ready at once.
  if (cancel_fd >= 0 && (pfd[1].revents & POLLIN)) return Readiness::kCancelled;
  if (rc == 0) return Readiness::kTimedOut;
  // poll() reports these three unasked, and POLLHUP can come together with POLLIN: kHungUp does
  // not mean that nothing is left to read.
  if (pfd[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return Readiness::kHungUp;
  return Readiness::kReady;
}

bool CancelSignalled(int cancel_fd) {
  if (cancel_fd < 0) return false;
  pollfd pfd{cancel_fd, POLLIN, 0};
  // A time-out of 0 only looks. Nothing is read from the descriptor, so the cancel stays visible
  // to later waits.
  return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
}

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void PauseMs(DWORD ms, int cancel_fd) {
  const std::int64_t until = MonotonicNs() + static_cast<std::int64_t>(ms) * kNanosPerMs;
  if (cancel_fd < 0) {
    SleepUntil(until);
    return;
  }
  for (;;) {
    const std::int64_t now = MonotonicNs();
    if (now >= until) return;
    pollfd pfd{cancel_fd, POLLIN, 0};
    // A signal (-1) and a time-out (0) both go round again, and the fixed `until` decides whether
    // time is left.
    if (::poll(&pfd, 1, WaitMs(until, now)) > 0) return;
  }
}

ssize_t FdChannel::ReadSome(void* data, std::size_t count) {
  return ::read(m_fd, data, count);
}

ssize_t FdChannel::WriteSome(const void* data, std::size_t count) {
  return ::write(m_fd, data, count);
}

ssize_t SocketChannel::WriteSome(const void* data, std::size_t count) {
  // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
  // by default ends the process; this way send fails with EPIPE.
  return ::send(Fd(), data, count, MSG_NOSIGNAL);
}

}  // namespace velmo::serial

// The engine's and the connection's system side on Windows: Winsock's
// select(), the tick count, recv and send. There is no cancel descriptor:
// the one cancel is the process's own (CancelEveryWait), looked at by every
// wait between slices of it.
#include <winsock2.h>

#include <cerrno>

#include "serial/fd_system.h"
#include "serial/fd_transfer.h"

namespace velmo::serial {

namespace {

// A wait is cut in slices this long for a cancel to be seen within one.
constexpr int kSliceMs = 100;
volatile LONG g_cancelled = 0;

bool Cancelled() { return ::InterlockedCompareExchange(&g_cancelled, 0, 0) != 0; }

// As the POSIX calls answer: a socket that would block is EAGAIN, every
// other error ends the transfer.
ssize_t Answer(int n) {
  if (n >= 0) return n;
  errno = ::WSAGetLastError() == WSAEWOULDBLOCK ? EAGAIN : EIO;
  return -1;
}

}  // namespace

void CancelEveryWait() { ::InterlockedExchange(&g_cancelled, 1); }

Readiness WaitReady(NativeFd fd, unsigned events, int, int timeout_ms) {
  const std::uint64_t start = ::GetTickCount64();
  for (;;) {
    if (Cancelled()) return Readiness::kCancelled;
    const std::uint64_t spent = ::GetTickCount64() - start;
    int slice = kSliceMs;
    if (timeout_ms >= 0) {
      if (spent >= static_cast<std::uint64_t>(timeout_ms)) return Readiness::kTimedOut;
      if (static_cast<std::uint64_t>(timeout_ms) - spent < static_cast<std::uint64_t>(slice))
        slice = static_cast<int>(static_cast<std::uint64_t>(timeout_ms) - spent);
    }
    if (fd == kNoFd) {
      ::Sleep(static_cast<DWORD>(slice));
      continue;
    }
    const SOCKET s = static_cast<SOCKET>(fd);
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (events & kWaitRead) FD_SET(s, &readable);
    if (events & (kWaitWrite | kWaitConnect)) FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv;
    tv.tv_sec = slice / 1000;
    tv.tv_usec = (slice % 1000) * 1000;
    const int n = ::select(0, &readable, &writable, &failed, &tv);
    if (n < 0) return Readiness::kFailed;
    if (n == 0) continue;
    // On a connected socket the exception set is out-of-band data, not a
    // failure: only a connect is failed by it.
    if ((events & kWaitConnect) && FD_ISSET(s, &failed)) return Readiness::kHungUp;
    return Readiness::kReady;
  }
}

bool CancelSignalled(int) { return Cancelled(); }

std::int64_t MonotonicNs() { return static_cast<std::int64_t>(::GetTickCount64()) * 1000000; }

void PauseMs(DWORD ms, int) {
  const std::uint64_t until = ::GetTickCount64() + ms;
  for (;;) {
    if (Cancelled()) return;
    const std::uint64_t now = ::GetTickCount64();
    if (now >= until) return;
    ::Sleep(static_cast<DWORD>(until - now < kSliceMs ? until - now : kSliceMs));
  }
}

ssize_t FdChannel::ReadSome(void* data, std::size_t count) {
  return Answer(::recv(static_cast<SOCKET>(m_fd), static_cast<char*>(data),
                       static_cast<int>(count), 0));
}

ssize_t FdChannel::WriteSome(const void* data, std::size_t count) {
  return Answer(::send(static_cast<SOCKET>(m_fd), static_cast<const char*>(data),
                       static_cast<int>(count), 0));
}

// Winsock raises no signal for a peer that went away.
ssize_t SocketChannel::WriteSome(const void* data, std::size_t count) {
  return FdChannel::WriteSome(data, count);
}

}  // namespace velmo::serial

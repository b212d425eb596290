// The engine's and the connection's system side on Windows: Winsock's
// select(), the tick count, recv and send. There is no cancel descriptor.
#include <winsock2.h>

#include <cerrno>

#include "serial/fd_system.h"
#include "serial/fd_transfer.h"

namespace velmo::serial {

namespace {

// As the POSIX calls answer: a socket that would block is EAGAIN, every
// other error ends the transfer.
ssize_t Answer(int n) {
  if (n >= 0) return n;
  errno = ::WSAGetLastError() == WSAEWOULDBLOCK ? EAGAIN : EIO;
  return -1;
}

}  // namespace

Readiness WaitReady(NativeFd fd, unsigned events, int, int timeout_ms) {
  if (fd == kNoFd) {
    ::Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    return Readiness::kTimedOut;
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
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  const int n = ::select(0, &readable, &writable, &failed, timeout_ms < 0 ? nullptr : &tv);
  if (n < 0) return Readiness::kFailed;
  if (n == 0) return Readiness::kTimedOut;
  // On a connected socket the exception set is out-of-band data, not a
  // failure: only a connect is failed by it.
  if ((events & kWaitConnect) && FD_ISSET(s, &failed)) return Readiness::kHungUp;
  return Readiness::kReady;
}

bool CancelSignalled(int) { return false; }

std::int64_t MonotonicNs() { return static_cast<std::int64_t>(::GetTickCount64()) * 1000000; }

void PauseMs(DWORD ms, int) { ::Sleep(ms); }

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

// TcpSocket on Winsock and select(). Windows has no cancel descriptor: the
// console's Ctrl+C ends the process, and the system closes the socket.
#include "serial/tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>

namespace velmo {

namespace {

// Splits milliseconds into the seconds and microseconds select() takes: 2500 becomes 2 s and
// 500000 us. An interval of 0 makes select() look once and return.
timeval Interval(std::uint64_t ms) {
  timeval tv;
  tv.tv_sec = static_cast<long>(ms / 1000);
  tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
  return tv;
}

}  // namespace

// The socket is closed while Winsock is still started. The cleanup then balances the one start-up
// Open() made, and is skipped if none succeeded.
TcpSocket::~TcpSocket() {
  Close();
  if (winsock_started_) ::WSACleanup();
}

bool TcpSocket::IsOpen() const {
  return socket_ != static_cast<Native>(INVALID_SOCKET) && !abandoned_;
}

// Can be called in any state: resetting the handle makes a second call close nothing, and clearing
// abandoned_ lets the next socket stored count as open.
void TcpSocket::Close() {
  if (socket_ != static_cast<Native>(INVALID_SOCKET)) ::closesocket(static_cast<SOCKET>(socket_));
  socket_ = static_cast<Native>(INVALID_SOCKET);
  abandoned_ = false;
}

std::uint64_t TcpSocket::NowMs() { return ::GetTickCount64(); }

std::string TcpSocket::ErrorText(int error) {
  char text[32];
  std::snprintf(text, sizeof text, "Winsock error %d", error);
  return text;
}

bool TcpSocket::Cancelled() const { return false; }

TcpSocket::Connect TcpSocket::Open(const std::string& host, bool numeric,
                                   std::uint16_t port, std::uint32_t timeout_ms) {
  Close();
  error_ = 0;
  // Each socket object starts Winsock for itself (the system counts the
  // starts) and ends it with itself: several ports' turns may connect at
  // the same time, with no start-up shared between them.
  if (!winsock_started_) {
    WSADATA data;
    const int started = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
      error_ = started;
      return Connect::kNoAnswer;
    }
    winsock_started_ = true;
  }
  // Set before the lookup, so the time getaddrinfo() takes comes off what is left for connecting.
  const std::uint64_t deadline = NowMs() + timeout_ms;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
  addrinfo* found = nullptr;
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  if (::getaddrinfo(host.c_str(), service, &hints, &found) != 0) {
    error_ = ::WSAGetLastError();
    return Connect::kNotResolved;
  }

  Connect result = Connect::kNoAnswer;
  // A refusal outlasts later failures: if the first address refuses and the second times out, the
  // result is kRefused while error_ holds the time-out.
  bool refused = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      error_ = ::WSAGetLastError();
      continue;
    }
    // Non-blocking lets connect() return at once, so that select() below can bound the wait. The
    // mode stays on, and Send() and Receive() rely on it to get WSAEWOULDBLOCK instead of
    // blocking.
    u_long non_blocking = 1;
    ::ioctlsocket(s, FIONBIO, &non_blocking);
    int rc = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
    int error = rc == 0 ? 0 : ::WSAGetLastError();
    if (rc != 0 && error == WSAEWOULDBLOCK) {
      // Winsock reports a completed connect in the write set and a failed one in the exception
      // set, so both are watched.
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      const std::uint64_t now = NowMs();
      timeval tv = Interval(deadline > now ? deadline - now : 0);
      const int n = ::select(0, nullptr, &writable, &failed, &tv);
      if (n <= 0) {
        error = WSAETIMEDOUT;
      } else {
        int so_error = 0;
        int length = sizeof so_error;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &length);
        // A failure flagged while SO_ERROR reads 0 would pass the success test below, so it is
        // counted as a refusal. Otherwise SO_ERROR decides, 0 meaning connected.
        error = FD_ISSET(s, &failed) && so_error == 0 ? WSAECONNREFUSED : so_error;
      }
    }
    if (error == 0) {
      // Commands are a few bytes each and wait for their answers: send
      // them at once.
      BOOL on = TRUE;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
      socket_ = static_cast<Native>(s);
      result = Connect::kOk;
      break;
    }
    error_ = error;
    if (error == WSAECONNREFUSED) refused = true;
    ::closesocket(s);
    // The addresses share one deadline: when the first uses it all up, the rest are not tried.
    if (NowMs() >= deadline) break;
  }
  ::freeaddrinfo(found);
  if (result != Connect::kOk && refused) result = Connect::kRefused;
  if (result == Connect::kOk) error_ = 0;
  return result;
}

// Returns the number of bytes taken, which may be less than count, so the caller has to send the
// rest. 0 means the send buffer is full for now, and -1 means a failure with its code in error_.
long TcpSocket::Send(const char* data, std::size_t count) {
  if (!IsOpen()) return -1;
  const int n = ::send(static_cast<SOCKET>(socket_), data, static_cast<int>(count), 0);
  if (n >= 0) return n;
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return 0;
  error_ = error;
  return -1;
}

long TcpSocket::Receive(char* buffer, std::size_t count) {
  if (!IsOpen()) return -1;
  const int n = ::recv(static_cast<SOCKET>(socket_), buffer, static_cast<int>(count), 0);
  if (n > 0) return n;
  if (n == 0) {  // the peer closed its side
    // An orderly close and a failure both return -1; error_ at 0 tells the close apart.
    error_ = 0;
    return -1;
  }
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return 0;
  error_ = error;
  return -1;
}

// Without an open socket this is a plain pause, since select() needs a valid one. Otherwise a
// failed socket also counts as ready, so that the next transfer meets the error.
TcpSocket::Ready TcpSocket::Wait(bool write, std::uint32_t timeout_ms) {
  if (!IsOpen()) {
    ::Sleep(timeout_ms);
    return Ready::kTimeout;
  }
  const SOCKET s = static_cast<SOCKET>(socket_);
  fd_set readable, writable, failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &readable);
  FD_SET(s, &failed);
  if (write) FD_SET(s, &writable);
  timeval tv = Interval(timeout_ms);
  const int n = ::select(0, &readable, write ? &writable : nullptr, &failed, &tv);
  return n == 0 ? Ready::kTimeout : Ready::kReady;  // an error: the next call says what
}

}  // namespace velmo

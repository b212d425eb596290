// TcpSocket on BSD sockets and poll().
#include "serial/tcp_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace velmo {

namespace {

int PollMs(std::uint64_t until, std::uint64_t now) {
  if (until <= now) return 0;
  const std::uint64_t ms = until - now;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// Looks the name up within the deadline: 0 with the addresses, 1 when it
// does not resolve (in time), 2 when cancelled. The system resolver may take
// far longer than the connection's bound (time-outs and attempts per name
// server), so the lookup runs asynchronously and is given up at the
// deadline. A lookup that cannot be called back keeps its request, which is
// then left to the resolver rather than freed under it.
int TcpSocket::Resolve(const std::string& host, bool numeric, std::uint16_t port,
                       std::uint64_t deadline, addrinfo** found) {
  struct Lookup {
    std::string host, service;
    addrinfo hints{};
    gaicb request{};
  };
  auto* lookup = new Lookup;
  lookup->host = host;
  lookup->service = std::to_string(port);
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0);
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->service.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* list[] = {&lookup->request};
  if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
    delete lookup;
    return 1;
  }
  int outcome = 1;
  for (;;) {
    const int state = ::gai_error(&lookup->request);
    if (state != EAI_INPROGRESS) {
      if (state == 0) {
        *found = lookup->request.ar_result;
        outcome = 0;
      }
      delete lookup;
      return outcome;
    }
    const bool cancelled = Cancelled();
    const std::uint64_t now = NowMs();
    if (cancelled || now >= deadline) {
      if (::gai_cancel(&lookup->request) == EAI_CANCELED) {
        delete lookup;
      } else if (::gai_error(&lookup->request) != EAI_INPROGRESS) {
        // Finished meanwhile: its answer comes too late to be used.
        if (lookup->request.ar_result) ::freeaddrinfo(lookup->request.ar_result);
        delete lookup;
      }  // else: still running and not cancellable, see above
      return cancelled ? 2 : 1;
    }
    // Slices, so that a cancel is seen within a tenth of a second.
    const std::uint64_t slice = std::min<std::uint64_t>(deadline - now, 100);
    timespec ts{static_cast<time_t>(slice / 1000), static_cast<long>(slice % 1000) * 1000000};
    const gaicb* wait[] = {&lookup->request};
    ::gai_suspend(wait, 1, &ts);
  }
}

TcpSocket::~TcpSocket() { Close(); }

bool TcpSocket::IsOpen() const { return socket_ >= 0 && !abandoned_; }

void TcpSocket::Close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  abandoned_ = false;
}

std::uint64_t TcpSocket::NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

std::string TcpSocket::ErrorText(int error) {
  return std::strerror(error);
}

bool TcpSocket::Cancelled() const {
  if (cancel_fd_ < 0) return false;
  pollfd pfd{cancel_fd_, POLLIN, 0};
  return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
}

TcpSocket::Connect TcpSocket::Open(const std::string& host, bool numeric,
                                   std::uint16_t port, std::uint32_t timeout_ms) {
  Close();
  error_ = 0;
  const std::uint64_t deadline = NowMs() + timeout_ms;
  addrinfo* found = nullptr;
  switch (Resolve(host, numeric, port, deadline, &found)) {
    case 0: break;
    case 1: return Connect::kNotResolved;
    default: return Connect::kCancelled;
  }

  // Each address in turn, as the resolver ordered them ("localhost" is
  // often ::1 first while the server listens on 127.0.0.1 alone).
  Connect result = Connect::kNoAnswer;
  bool refused = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           a->ai_protocol);
    if (s < 0) {
      error_ = errno;
      continue;
    }
    int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      for (;;) {
        pollfd pfd[2] = {{s, POLLOUT, 0}, {cancel_fd_, POLLIN, 0}};
        const int n = ::poll(pfd, cancel_fd_ >= 0 ? 2 : 1, PollMs(deadline, NowMs()));
        if (n < 0 && errno == EINTR) continue;
        if (cancel_fd_ >= 0 && (pfd[1].revents & POLLIN)) {
          ::close(s);
          ::freeaddrinfo(found);
          return Connect::kCancelled;
        }
        if (n == 0) {
          errno = ETIMEDOUT;
        } else {
          int error = 0;
          socklen_t length = sizeof error;
          ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
          rc = error == 0 ? 0 : -1;
          errno = error;
        }
        break;
      }
    }
    if (rc == 0) {
      // Commands are a few bytes each and wait for their answers: send
      // them at once, not after the delayed acknowledgement of the last.
      const int on = 1;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      socket_ = s;
      result = Connect::kOk;
      break;
    }
    error_ = errno;
    if (errno == ECONNREFUSED) refused = true;
    ::close(s);
    if (NowMs() >= deadline) break;
  }
  ::freeaddrinfo(found);
  if (result != Connect::kOk && refused) result = Connect::kRefused;
  if (result == Connect::kOk) error_ = 0;
  return result;
}

long TcpSocket::Send(const char* data, std::size_t count) {
  if (!IsOpen()) return -1;
  for (;;) {
    const ssize_t n = ::send(socket_, data, count, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    error_ = errno;
    return -1;
  }
}

long TcpSocket::Receive(char* buffer, std::size_t count) {
  if (!IsOpen()) return -1;
  for (;;) {
    const ssize_t n = ::recv(socket_, buffer, count, 0);
    if (n > 0) {
      // Acknowledge at once, every time (the kernel falls back to delayed
      // acknowledgements on its own): a server that does not set TCP_NODELAY
      // holds the rest of a modem's answer until our acknowledgement of the
      // first segment comes, which a delayed one does after 40 ms.
      const int on = 1;
      ::setsockopt(socket_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
      return static_cast<long>(n);
    }
    if (n == 0) {  // the peer closed its side
      error_ = 0;
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    error_ = errno;
    return -1;
  }
}

TcpSocket::Ready TcpSocket::Wait(bool write, std::uint32_t timeout_ms) {
  const std::uint64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    // A socket given up is not waited on (poll skips a negative number):
    // this is then a pause that the cancel descriptor can end.
    pollfd pfd[2] = {{IsOpen() ? socket_ : -1, static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0},
                     {cancel_fd_, POLLIN, 0}};
    const int n = ::poll(pfd, cancel_fd_ >= 0 ? 2 : 1, PollMs(deadline, NowMs()));
    if (n < 0) {
      if (errno == EINTR) continue;  // the time left is recomputed
      return Ready::kReady;          // the next transfer reports the error
    }
    if (cancel_fd_ >= 0 && (pfd[1].revents & POLLIN)) return Ready::kCancelled;
    if (n > 0) return Ready::kReady;
    if (NowMs() >= deadline) return Ready::kTimeout;
  }
}

}  // namespace velmo

// TcpSocket's calls into BSD sockets, and the name lookup with a deadline.
#include "serial/tcp_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmo::serial {

int TcpSocket::StartUp() { return 0; }

void TcpSocket::ShutDown() {}

// The system resolver may take far longer than the connection's bound
// (time-outs and attempts per name server), so the lookup runs
// asynchronously and is given up at the deadline. A lookup that cannot be
// called back keeps its request, which is then left to the resolver rather
// than freed under it.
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

addrinfo* TcpSocket::NextAddress(addrinfo* address) { return address->ai_next; }

void TcpSocket::FreeAddresses(addrinfo* found) { ::freeaddrinfo(found); }

std::string TcpSocket::NumericHost(const addrinfo& a) {
  char host[NI_MAXHOST];
  if (::getnameinfo(a.ai_addr, a.ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return std::string();
  return host;
}

int TcpSocket::NewSocket(const addrinfo& a, Native* s) {
  *s = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  return *s < 0 ? errno : 0;
}

int TcpSocket::StartConnect(Native s, const addrinfo& a) {
  if (::connect(s, a.ai_addr, a.ai_addrlen) == 0) return 0;
  return errno == EINPROGRESS ? kInProgress : errno;
}

int TcpSocket::ConnectError(Native s, serial::Readiness waited) {
  if (waited == serial::Readiness::kTimedOut) return ETIMEDOUT;
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
  return error;
}

bool TcpSocket::Refused(int error) { return error == ECONNREFUSED; }

// Commands are a few bytes each and wait for their answers: send them at
// once, not after the delayed acknowledgement of the last.
void TcpSocket::Connected(Native s) {
  const int on = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void TcpSocket::CloseNative(Native s) { ::close(s); }

std::string TcpSocket::ErrorText(int error) {
  return std::strerror(error);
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

}  // namespace velmo::serial

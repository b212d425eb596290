// TcpSocket's calls into Winsock. Windows has no cancel descriptor: the
// console's Ctrl+C ends the process, and the system closes the socket.
#include "serial/tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>

namespace velmo::serial {

// Each socket object starts Winsock for itself (the system counts the
// starts) and ends it with itself: several ports' turns may connect at the
// same time, with no start-up shared between them.
int TcpSocket::StartUp() {
  if (winsock_started_) return 0;
  WSADATA data;
  const int started = ::WSAStartup(MAKEWORD(2, 2), &data);
  if (started != 0) return started;
  winsock_started_ = true;
  return 0;
}

void TcpSocket::ShutDown() {
  if (winsock_started_) ::WSACleanup();
}

int TcpSocket::Resolve(const std::string& host, bool numeric, std::uint16_t port,
                       std::uint64_t, addrinfo** found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  if (::getaddrinfo(host.c_str(), service, &hints, found) != 0) {
    error_ = ::WSAGetLastError();
    return 1;
  }
  return 0;
}

addrinfo* TcpSocket::NextAddress(addrinfo* address) { return address->ai_next; }

void TcpSocket::FreeAddresses(addrinfo* found) { ::freeaddrinfo(found); }

std::string TcpSocket::NumericHost(const addrinfo& a) {
  char host[NI_MAXHOST];
  if (::getnameinfo(a.ai_addr, static_cast<socklen_t>(a.ai_addrlen), host, sizeof host, nullptr,
                    0, NI_NUMERICHOST) != 0)
    return std::string();
  return host;
}

int TcpSocket::NewSocket(const addrinfo& a, Native* s) {
  const SOCKET made = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
  if (made == INVALID_SOCKET) return ::WSAGetLastError();
  u_long non_blocking = 1;
  ::ioctlsocket(made, FIONBIO, &non_blocking);
  *s = static_cast<Native>(made);
  return 0;
}

int TcpSocket::StartConnect(Native s, const addrinfo& a) {
  if (::connect(static_cast<SOCKET>(s), a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0)
    return 0;
  const int error = ::WSAGetLastError();
  return error == WSAEWOULDBLOCK ? kInProgress : error;
}

// A connect that failed shows in the exception set, with or without its
// error code.
int TcpSocket::ConnectError(Native s, serial::Readiness waited) {
  if (waited == serial::Readiness::kTimedOut || waited == serial::Readiness::kFailed)
    return WSAETIMEDOUT;
  int so_error = 0;
  int length = sizeof so_error;
  ::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error),
               &length);
  return waited == serial::Readiness::kHungUp && so_error == 0 ? WSAECONNREFUSED : so_error;
}

bool TcpSocket::Refused(int error) { return error == WSAECONNREFUSED; }

// Commands are a few bytes each and wait for their answers: send them at
// once.
void TcpSocket::Connected(Native s) {
  BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char*>(&on), sizeof on);
}

void TcpSocket::CloseNative(Native s) { ::closesocket(static_cast<SOCKET>(s)); }

std::string TcpSocket::ErrorText(int error) {
  char text[32];
  std::snprintf(text, sizeof text, "Winsock error %d", error);
  return text;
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

}  // namespace velmo::serial

// A non-blocking TCP connection with bounded waits: what a network serial
// port needs of the system's sockets (BSD sockets on Linux, Winsock on
// Windows).
//
// A cancel descriptor, where the system has one (a pipe that a signal
// handler writes to), ends every wait at once when it becomes readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "serial/fd_system.h"

struct addrinfo;

namespace velmo::serial {

class TcpSocket {
 public:
  using Native = serial::NativeFd;  // a SOCKET on Windows
  enum class Connect { kOk, kNotResolved, kRefused, kNoAnswer, kCancelled };
  enum class Ready { kReady, kTimeout, kCancelled };

  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Resolves `host` and connects to the first of its addresses that
  // accepts, all within `timeout_ms` (on Windows the lookup itself is the
  // system resolver's, with its own time-outs). `numeric`: host is an address, never
  // looked up by name. On failure Error() holds the system's code.
  Connect Open(const std::string& host, bool numeric, std::uint16_t port,
               std::uint32_t timeout_ms);
  void Close();
  // The addresses `host` resolves to within `timeout_ms`, each as numeric
  // text with the port ("127.0.0.1:2000", "[::1]:2000"), an IPv4 address
  // mapped into IPv6 as the IPv4 address; empty when it does not resolve.
  std::vector<std::string> Addresses(const std::string& host, bool numeric, std::uint16_t port,
                                     std::uint32_t timeout_ms);
  // Connected and not abandoned.
  bool IsOpen() const { return socket_ != serial::kNoFd && !abandoned_; }
  // Gives the connection up: IsOpen is false and transfers fail from now
  // on, but the descriptor stays ours until Close, so that an engine still
  // waiting on it never waits on a number the system has given to another
  // file meanwhile.
  void Abandon() { abandoned_ = true; }

  // What could be moved now: > 0 bytes, 0 when it would block, -1 when the
  // connection is gone (closed by the peer or broken).
  long Send(const char* data, std::size_t count);
  long Receive(char* buffer, std::size_t count);

  // Until the socket is readable (or, with `write`, also writable), the
  // time-out runs out or the cancel descriptor becomes readable. A socket
  // with an error or a hang-up counts as ready: the next call says what.
  Ready Wait(bool write, std::uint32_t timeout_ms);

  void SetCancelFd(int fd) { cancel_fd_ = fd; }
  bool Cancelled() const { return serial::CancelSignalled(cancel_fd_); }
  int Error() const { return error_; }

  // Monotonic milliseconds, the clock the waits run on.
  static std::uint64_t NowMs();
  // A short description of a system error code, for messages.
  static std::string ErrorText(int error);

 // The system's socket, for the transfer engine to wait on.
  Native Handle() const { return socket_; }

 private:
  // What the connection needs of the system's sockets, one file per system
  // (tcp_socket_posix.cpp, tcp_socket_win32.cpp). Error codes are the
  // system's own; kInProgress is none of them.
  static constexpr int kInProgress = -1;
  int StartUp();  // 0, or why the sockets cannot be used
  void ShutDown();
  // 0 with the addresses; 1 when the name does not resolve (in time), 2
  // when cancelled.
  int Resolve(const std::string& host, bool numeric, std::uint16_t port,
              std::uint64_t deadline, ::addrinfo** found);
  static ::addrinfo* NextAddress(::addrinfo* address);
  // The numeric host of an address ("127.0.0.1", "::1"); empty if none.
  static std::string NumericHost(const ::addrinfo& address);
  static void FreeAddresses(::addrinfo* found);
  // A non-blocking socket for the address: 0, or the error.
  static int NewSocket(const ::addrinfo& address, Native* s);
  // 0 once connected, kInProgress, or the error.
  static int StartConnect(Native s, const ::addrinfo& address);
  // The outcome of a connect that was in progress, after the wait for it.
  static int ConnectError(Native s, serial::Readiness waited);
  static bool Refused(int error);
  static void Connected(Native s);
  static void CloseNative(Native s);

#ifdef _WIN32
  bool winsock_started_ = false;
#endif
  Native socket_ = serial::kNoFd;
  bool abandoned_ = false;
  int cancel_fd_ = -1;
  int error_ = 0;
};

}  // namespace velmo::serial

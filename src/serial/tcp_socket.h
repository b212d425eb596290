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

struct addrinfo;

namespace velmo {

class TcpSocket {
 public:
#ifdef _WIN32
  using Native = std::uintptr_t;  // SOCKET
#else
  using Native = int;
#endif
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
  // Connected and not abandoned.
  bool IsOpen() const;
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
  bool Cancelled() const;
  int Error() const { return error_; }

  // Monotonic milliseconds, the clock the waits run on.
  static std::uint64_t NowMs();
  // A short description of a system error code, for messages.
  static std::string ErrorText(int error);

 // The system's socket, for the transfer engine to wait on.
  Native Handle() const { return socket_; }

 private:
#ifdef _WIN32
  bool winsock_started_ = false;
#else
  int Resolve(const std::string& host, bool numeric, std::uint16_t port,
              std::uint64_t deadline, ::addrinfo** found);
#endif
  Native socket_ = static_cast<Native>(-1);
  bool abandoned_ = false;
  int cancel_fd_ = -1;
  int error_ = 0;
};

}  // namespace velmo

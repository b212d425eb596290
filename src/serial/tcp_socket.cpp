// TcpSocket's connect loop and waits, the same on every system; the calls
// into the system's sockets are in tcp_socket_posix.cpp and
// tcp_socket_win32.cpp.
#include "serial/tcp_socket.h"

namespace velmo::serial {

namespace {

int WaitMs(std::uint64_t until, std::uint64_t now) {
  if (until <= now) return 0;
  const std::uint64_t ms = until - now;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

}  // namespace

TcpSocket::~TcpSocket() {
  Close();
  ShutDown();
}

void TcpSocket::Close() {
  if (socket_ != serial::kNoFd) CloseNative(socket_);
  socket_ = serial::kNoFd;
  abandoned_ = false;
}

std::uint64_t TcpSocket::NowMs() {
  return static_cast<std::uint64_t>(serial::MonotonicNs() / 1000000);
}

TcpSocket::Connect TcpSocket::Open(const std::string& host, bool numeric,
                                   std::uint16_t port, std::uint32_t timeout_ms) {
  Close();
  error_ = 0;
  if (const int error = StartUp()) {
    error_ = error;
    return Connect::kNoAnswer;
  }
  const std::uint64_t deadline = NowMs() + timeout_ms;
  ::addrinfo* found = nullptr;
  switch (Resolve(host, numeric, port, deadline, &found)) {
    case 0: break;
    case 1: return Connect::kNotResolved;
    default: return Connect::kCancelled;
  }

  // Each address in turn, as the resolver ordered them ("localhost" is
  // often ::1 first while the server listens on 127.0.0.1 alone).
  Connect result = Connect::kNoAnswer;
  bool refused = false;
  for (::addrinfo* a = found; a != nullptr; a = NextAddress(a)) {
    Native s = serial::kNoFd;
    int error = NewSocket(*a, &s);
    if (error != 0) {
      error_ = error;
      continue;
    }
    error = StartConnect(s, *a);
    if (error == kInProgress) {
      serial::Readiness waited;
      do
        waited = serial::WaitReady(s, serial::kWaitConnect, cancel_fd_, WaitMs(deadline, NowMs()));
      while (waited == serial::Readiness::kInterrupted);
      if (waited == serial::Readiness::kCancelled) {
        CloseNative(s);
        FreeAddresses(found);
        return Connect::kCancelled;
      }
      error = ConnectError(s, waited);
    }
    if (error == 0) {
      Connected(s);
      socket_ = s;
      result = Connect::kOk;
      break;
    }
    error_ = error;
    if (Refused(error)) refused = true;
    CloseNative(s);
    if (NowMs() >= deadline) break;
  }
  FreeAddresses(found);
  if (result != Connect::kOk && refused) result = Connect::kRefused;
  if (result == Connect::kOk) error_ = 0;
  return result;
}

std::vector<std::string> TcpSocket::Addresses(const std::string& host, bool numeric,
                                              std::uint16_t port, std::uint32_t timeout_ms) {
  std::vector<std::string> out;
  if (StartUp() != 0) return out;
  ::addrinfo* found = nullptr;
  if (Resolve(host, numeric, port, NowMs() + timeout_ms, &found) != 0) return out;
  for (::addrinfo* a = found; a != nullptr; a = NextAddress(a)) {
    std::string text = NumericHost(*a);
    if (text.empty()) continue;
    // One server whichever family it is reached by: "::ffff:127.0.0.1" is
    // 127.0.0.1.
    const std::string mapped = "::ffff:";
    if (text.compare(0, mapped.size(), mapped) == 0 && text.find('.') != std::string::npos)
      text.erase(0, mapped.size());
    if (text.find(':') != std::string::npos) text = "[" + text + "]";
    text += ":" + std::to_string(port);
    bool seen = false;
    for (const std::string& o : out) seen = seen || o == text;
    if (!seen) out.push_back(text);
  }
  FreeAddresses(found);
  return out;
}

TcpSocket::Ready TcpSocket::Wait(bool write, std::uint32_t timeout_ms) {
  const std::uint64_t deadline = NowMs() + timeout_ms;
  const unsigned events = serial::kWaitRead | (write ? serial::kWaitWrite : 0u);
  for (;;) {
    // A socket given up is not waited on: this is then a pause that the
    // cancel descriptor can end.
    switch (serial::WaitReady(IsOpen() ? socket_ : serial::kNoFd, events, cancel_fd_,
                              WaitMs(deadline, NowMs()))) {
      case serial::Readiness::kCancelled:
        return Ready::kCancelled;
      case serial::Readiness::kInterrupted:
        continue;  // the time left is recomputed
      case serial::Readiness::kTimedOut:
        if (NowMs() >= deadline) return Ready::kTimeout;
        continue;
      default:
        return Ready::kReady;  // an error: the next transfer reports it
    }
  }
}

}  // namespace velmo::serial

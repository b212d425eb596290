#include "serial/rfc2217_serial_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace velmo::rfc2217 {

namespace {

constexpr DWORD kInfinite = 0xFFFFFFFFu;  // INFINITE of the Windows API
constexpr DWORD kMaxDword = 0xFFFFFFFFu;
constexpr std::uint64_t kNever = UINT64_MAX;
// DCB values the portable header leaves out.
constexpr BYTE kMarkParity = 3;
constexpr BYTE kSpaceParity = 4;
constexpr BYTE kOne5StopBits = 1;

std::string Seconds(std::uint32_t ms) {
  char text[32];
  if (ms % 1000 == 0)
    std::snprintf(text, sizeof text, "%u s", static_cast<unsigned>(ms / 1000));
  else
    std::snprintf(text, sizeof text, "%.3g s", ms / 1000.0);
  return text;
}

// The accepter line that makes ser2net speak the protocol on a port.
std::string Ser2netFix(std::uint16_t port) {
  return "on ser2net, give the port an accepter of telnet(rfc2217),tcp," + std::to_string(port);
}

bool ComPortFraming(const DCB& d, unsigned char* parity, unsigned char* stop) {
  switch (d.Parity) {
    case NOPARITY: *parity = kParityNone; break;
    case ODDPARITY: *parity = kParityOdd; break;
    case EVENPARITY: *parity = kParityEven; break;
    case kMarkParity: *parity = kParityMark; break;
    case kSpaceParity: *parity = kParitySpace; break;
    default: return false;
  }
  switch (d.StopBits) {
    case ONESTOPBIT: *stop = kStopOne; break;
    case kOne5StopBits: *stop = kStopOneAndHalf; break;
    case TWOSTOPBITS: *stop = kStopTwo; break;
    default: return false;
  }
  return d.BaudRate != 0 && d.ByteSize >= 5 && d.ByteSize <= 8;
}

}  // namespace

const char* NetworkFailureName(NetworkFailure failure) {
  switch (failure) {
    case NetworkFailure::kNone: return "none";
    case NetworkFailure::kNotResolved: return "not_resolved";
    case NetworkFailure::kRefused: return "connection_refused";
    case NetworkFailure::kNoAnswer: return "no_answer";
    case NetworkFailure::kNotRfc2217: return "not_rfc2217";
    case NetworkFailure::kRateNotConfirmed: return "rate_not_confirmed";
    case NetworkFailure::kRateRefused: return "rate_refused";
    case NetworkFailure::kClosed: return "connection_closed";
    case NetworkFailure::kCancelled: return "cancelled";
  }
  return "none";
}

struct Rfc2217SerialOps::Request {
  HANDLE port = nullptr;
  HANDLE event = nullptr;
  bool write = false;
  unsigned char* data = nullptr;
  DWORD count = 0;
  DWORD done = 0;
  State state = State::kPending;
  // Limits from COMMTIMEOUTS; when one is reached the transfer completes
  // successfully with the bytes moved so far, as on Windows.
  bool has_total = false;
  std::uint64_t total_deadline = 0;
  std::uint64_t interval = 0;  // reads: longest gap between two bytes; 0 = none
  bool immediate = false;      // reads: take what is there and complete at once
  std::uint64_t last_byte = 0;
  // Writes: bytes of the session's output that must leave before this
  // write has left.
  std::size_t unsent = 0;
};

Rfc2217SerialOps::Rfc2217SerialOps(const std::string& url, const Address& address)
    : m_url(url), m_address(address), m_session(address.ignore_control_replies) {}

Rfc2217SerialOps::~Rfc2217SerialOps() {
  // What is still to go (a purge, the last command's tail) is sent if the
  // socket takes it now; the server sees the connection end either way.
  if (m_socket.IsOpen()) Pump();
}

BOOL Rfc2217SerialOps::Fail(NetworkFailure failure, const std::string& text) {
  m_failure = failure;
  m_failureText = text.empty() ? std::string() : m_url + ": " + text;
  return FALSE;
}

HANDLE Rfc2217SerialOps::NewHandle() {
  m_nextHandle += 4;
  return reinterpret_cast<HANDLE>(m_nextHandle);
}

// The connection is gone: what the server sent before stays readable, every
// transfer that needs more fails, and every later open says why.
void Rfc2217SerialOps::Lost() {
  m_socket.Close();
  Fail(NetworkFailure::kClosed,
       "the server closed the connection; another client may be using the port");
  m_endFailure = m_failure;
  m_endText = m_failureText;
}

void Rfc2217SerialOps::Pump() {
  char buffer[4096];
  for (int round = 0; round < 64 && m_socket.IsOpen(); ++round) {
    std::string& out = m_session.Output();
    while (!out.empty()) {
      const long n = m_socket.Send(out.data(), out.size());
      if (n < 0) return Lost();
      if (n == 0) break;
      out.erase(0, static_cast<std::size_t>(n));
      for (auto& entry : m_requests) {
        Request& r = *entry.second;
        if (r.write && r.state == State::kPending)
          r.unsent -= std::min(r.unsent, static_cast<std::size_t>(n));
      }
    }
    bool received = false;
    for (;;) {
      const long n = m_socket.Receive(buffer, sizeof buffer);
      if (n < 0) return Lost();
      if (n == 0) break;
      m_session.Feed(reinterpret_cast<const unsigned char*>(buffer), static_cast<std::size_t>(n));
      received = true;
    }
    // Answers to what came in (option negotiation) go out at once.
    if (!received || m_session.Output().empty()) return;
  }
}

void Rfc2217SerialOps::WaitUntil(std::uint64_t until) {
  const std::uint64_t now = NowMs();
  if (until <= now) return;
  const std::uint64_t left = until - now;
  m_socket.Wait(!m_session.Output().empty(),
                left > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<std::uint32_t>(left));
}

bool Rfc2217SerialOps::Connect() {
  m_everConnected = true;
  const std::string where = m_address.HostPort();
  switch (m_socket.Open(m_address.host, m_address.ipv6, m_address.port, kConnectTimeoutMs)) {
    case TcpSocket::Connect::kOk:
      break;
    case TcpSocket::Connect::kNotResolved:
      return Fail(NetworkFailure::kNotResolved,
                  "the name " + m_address.host +
                      " did not resolve; check its spelling, or give the server's IP address");
    case TcpSocket::Connect::kRefused:
      return Fail(NetworkFailure::kRefused,
                  "nothing accepts connections on " + where +
                      " (connection refused); is the server running, and is " +
                      std::to_string(m_address.port) + " its port?");
    case TcpSocket::Connect::kNoAnswer:
      return Fail(NetworkFailure::kNoAnswer,
                  where + " did not answer within " + Seconds(kConnectTimeoutMs) +
                      ": a firewall drops the connection, or the address is wrong");
    case TcpSocket::Connect::kCancelled:
      return Fail(NetworkFailure::kCancelled, "");
  }

  m_session.Start();
  const std::uint64_t deadline = NowMs() + m_address.reply_timeout_ms;
  for (;;) {
    if (m_socket.Cancelled()) return Fail(NetworkFailure::kCancelled, "");
    Pump();
    if (m_session.Negotiated() || !m_socket.IsOpen() || NowMs() >= deadline) break;
    WaitUntil(deadline);
  }
  if (!m_socket.IsOpen()) return false;  // Lost() said why
  using S = OptionNegotiation::State;
  if (m_session.ComPort() != S::kOn) {
    m_socket.Close();
    if (m_session.ComPort() == S::kAsked)
      Fail(NetworkFailure::kNotRfc2217,
           "the server accepted the connection but answered no telnet negotiation within " +
               Seconds(m_address.reply_timeout_ms) + ": it speaks no RFC 2217 (" +
               Ser2netFix(m_address.port) + ")");
    else
      Fail(NetworkFailure::kNotRfc2217,
           "the server refused the COM-PORT-OPTION (RFC 2217), so it cannot set the line "
           "rate; " + Ser2netFix(m_address.port));
    m_endFailure = m_failure;
    m_endText = m_failureText;
    return false;
  }
  // Answered in order, before the first rate reply: no wait of its own.
  m_session.RequestSignature();
  return true;
}

HANDLE Rfc2217SerialOps::OpenComm(LPCSTR, DWORD, DWORD, DWORD disposition, DWORD) {
  if (disposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
  if (m_socket.Cancelled()) {
    Fail(NetworkFailure::kCancelled, "");
    return INVALID_HANDLE_VALUE;
  }
  if (!m_everConnected) {
    if (!Connect()) {
      m_socket.Close();
      m_endFailure = m_failure;
      m_endText = m_failureText;
      return INVALID_HANDLE_VALUE;
    }
  } else if (!m_socket.IsOpen()) {
    // The session ended; what ended it is the answer again.
    m_failure = m_endFailure;
    m_failureText = m_endText;
    return INVALID_HANDLE_VALUE;
  }
  m_failure = NetworkFailure::kNone;
  m_failureText.clear();
  m_port = NewHandle();
  return m_port;
}

BOOL Rfc2217SerialOps::GetState(HANDLE port, DCB* dcb) {
  if (port == nullptr || port != m_port || dcb == nullptr) return FALSE;
  DCB d;
  std::memset(&d, 0, sizeof d);
  d.DCBlength = sizeof d;
  d.BaudRate = m_rate;
  d.fBinary = 1;
  d.ByteSize = 8;
  d.Parity = NOPARITY;
  d.StopBits = ONESTOPBIT;
  d.fDtrControl = DTR_CONTROL_ENABLE;
  d.fRtsControl = RTS_CONTROL_ENABLE;
  *dcb = d;
  return TRUE;
}

BOOL Rfc2217SerialOps::SetState(HANDLE port, const DCB* dcb) {
  if (port == nullptr || port != m_port || dcb == nullptr) return FALSE;
  LineSettings line;
  if (!ComPortFraming(*dcb, &line.parity, &line.stop_bits)) return FALSE;
  if (!m_socket.IsOpen()) {
    m_failure = m_endFailure;
    m_failureText = m_endText;
    return FALSE;
  }
  line.rate = dcb->BaudRate;
  line.data_bits = static_cast<unsigned char>(dcb->ByteSize);
  line.dtr = dcb->fDtrControl != DTR_CONTROL_DISABLE;
  line.rts = dcb->fRtsControl != RTS_CONTROL_DISABLE;
  m_session.RequestLine(line);

  const std::uint64_t deadline = NowMs() + m_address.reply_timeout_ms;
  using Reply = Rfc2217Session::Reply;
  for (;;) {
    if (m_socket.Cancelled()) return Fail(NetworkFailure::kCancelled, "");
    Pump();
    if (m_session.LineReply() != Reply::kPending) break;
    if (!m_socket.IsOpen()) return FALSE;  // Lost() said why
    if (NowMs() >= deadline)
      return Fail(NetworkFailure::kRateNotConfirmed,
                  "the server did not confirm the line rate " + std::to_string(line.rate) +
                      " within " + Seconds(m_address.reply_timeout_ms));
    WaitUntil(deadline);
  }
  if (m_session.LineReply() == Reply::kRefused) {
    const std::string setting = m_session.RefusedSetting();
    if (setting == "rate")
      return Fail(NetworkFailure::kRateRefused,
                  "the server refused the line rate " + std::to_string(line.rate) +
                      (m_session.ServerRate() != 0
                           ? " (it set " + std::to_string(m_session.ServerRate()) + ")"
                           : std::string()));
    return Fail(NetworkFailure::kRateRefused,
                "the server refused the " + setting + " asked for with the line rate " +
                    std::to_string(line.rate));
  }
  m_rate = line.rate;
  return TRUE;
}

BOOL Rfc2217SerialOps::SetTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) {
  if (port == nullptr || port != m_port || timeouts == nullptr) return FALSE;
  m_timeouts = *timeouts;  // applied by each transfer as it starts
  return TRUE;
}

HANDLE Rfc2217SerialOps::CreateManualEvent() {
  const HANDLE handle = NewHandle();
  m_events[handle] = false;
  return handle;
}

void Rfc2217SerialOps::ResetSignal(HANDLE event) {
  auto it = m_events.find(event);
  if (it != m_events.end()) it->second = false;
}

void Rfc2217SerialOps::Complete(Request& r, bool ok) {
  r.state = ok ? State::kDone : State::kFailed;
  auto it = m_events.find(r.event);
  if (it != m_events.end()) it->second = true;
}

Rfc2217SerialOps::Request* Rfc2217SerialOps::PendingFor(HANDLE event) {
  for (auto& entry : m_requests)
    if (entry.second->state == State::kPending && entry.second->event == event)
      return entry.second.get();
  return nullptr;
}

void Rfc2217SerialOps::FailPending(bool reads, bool writes) {
  for (auto& entry : m_requests) {
    Request& r = *entry.second;
    if (r.state == State::kPending && (r.write ? writes : reads)) Complete(r, false);
  }
}

void Rfc2217SerialOps::Start(HANDLE port, void* data, DWORD count, OVERLAPPED* ov,
                             bool write) {
  if (ov == nullptr) return;  // nothing to report the outcome through
  std::unique_ptr<Request>& slot = m_requests[ov];
  slot = std::make_unique<Request>();
  Request& r = *slot;
  r.port = port;
  r.event = ov->hEvent;
  r.write = write;
  r.data = static_cast<unsigned char*>(data);
  r.count = count;
  r.last_byte = NowMs();
  bool busy = false;  // one transfer per direction at a time
  for (const auto& entry : m_requests)
    if (entry.first != ov && entry.second->state == State::kPending &&
        entry.second->write == write)
      busy = true;
  if (port == nullptr || port != m_port || (data == nullptr && count > 0) || busy) {
    Complete(r, false);
    return;
  }
  // Whatever came before this moment was sent before the server purged, or
  // the server does not answer purges: from here on it is the modem's data.
  Pump();
  m_session.EndPurgeWindow();
  if (count == 0) {
    Complete(r, true);
    return;
  }
  const COMMTIMEOUTS& t = m_timeouts;
  const std::uint64_t multiplier =
      write ? t.WriteTotalTimeoutMultiplier : t.ReadTotalTimeoutMultiplier;
  const std::uint64_t constant = write ? t.WriteTotalTimeoutConstant : t.ReadTotalTimeoutConstant;
  if (multiplier != 0 || constant != 0) {
    r.has_total = true;
    r.total_deadline = r.last_byte + multiplier * count + constant;
  }
  if (!write) {
    if (t.ReadIntervalTimeout == kMaxDword)
      r.immediate = multiplier == 0 && constant == 0;
    else
      r.interval = t.ReadIntervalTimeout;
  }
  if (write && m_socket.IsOpen()) {
    m_session.Write(r.data, count);
    r.unsent = m_session.Output().size();
    Pump();
  }
  Step(r);
}

void Rfc2217SerialOps::Step(Request& r) {
  if (r.state != State::kPending) return;
  const std::uint64_t now = NowMs();
  if (r.write) {
    if (r.unsent == 0 && m_socket.IsOpen()) {
      r.done = r.count;
      return Complete(r, true);
    }
    if (!m_socket.IsOpen()) return Complete(r, false);
  } else {
    const std::size_t n = m_session.Read(r.data + r.done, r.count - r.done);
    if (n > 0) {
      r.done += static_cast<DWORD>(n);
      r.last_byte = now;
    }
    if (r.done == r.count || r.immediate) return Complete(r, true);
    if (!m_socket.IsOpen()) return Complete(r, false);
  }
  if ((r.has_total && now >= r.total_deadline) ||
      (r.interval != 0 && r.done > 0 && now >= r.last_byte + r.interval))
    Complete(r, true);
}

void Rfc2217SerialOps::StartWrite(HANDLE port, const void* data, DWORD count, OVERLAPPED* ov) {
  Start(port, const_cast<void*>(data), count, ov, true);
}

void Rfc2217SerialOps::StartRead(HANDLE port, void* data, DWORD count, OVERLAPPED* ov) {
  Start(port, data, count, ov, false);
}

DWORD Rfc2217SerialOps::Drive(Request& r, DWORD timeout_ms) {
  const bool forever = timeout_ms == kInfinite;
  const std::uint64_t deadline = forever ? kNever : NowMs() + timeout_ms;
  for (;;) {
    if (m_socket.Cancelled()) {
      Complete(r, false);
      return WAIT_OBJECT_0;
    }
    Pump();
    Step(r);
    if (r.state != State::kPending) return WAIT_OBJECT_0;
    const std::uint64_t now = NowMs();
    if (!forever && now >= deadline) return WAIT_TIMEOUT;
    std::uint64_t wake = deadline;
    if (r.has_total) wake = std::min(wake, r.total_deadline);
    if (r.interval != 0 && r.done > 0) wake = std::min(wake, r.last_byte + r.interval);
    WaitUntil(wake == kNever ? now + 0x7FFFFFFFu : wake);
  }
}

DWORD Rfc2217SerialOps::Wait(HANDLE event, DWORD timeout_ms) {
  auto it = m_events.find(event);
  if (it == m_events.end()) return WAIT_FAILED;
  if (it->second) return WAIT_OBJECT_0;
  if (Request* r = PendingFor(event)) return Drive(*r, timeout_ms);
  // Nothing can signal the event while we sleep: there are no threads.
  if (timeout_ms == kInfinite) return WAIT_FAILED;
  Pause(timeout_ms);
  return WAIT_TIMEOUT;
}

BOOL Rfc2217SerialOps::GetResult(HANDLE port, OVERLAPPED* ov, DWORD* transferred) {
  DWORD done = 0;
  BOOL ok = FALSE;
  auto it = m_requests.find(ov);
  if (it != m_requests.end() && it->second->port == port) {
    done = it->second->done;
    ok = it->second->state == State::kDone;
  }
  if (transferred != nullptr) *transferred = done;
  return ok;
}

void Rfc2217SerialOps::CancelAndWait(HANDLE port, OVERLAPPED* ov) {
  // Bytes move only inside our own calls: once marked the request is over.
  // What a read did not take stays in the session for the next read.
  auto it = m_requests.find(ov);
  if (it != m_requests.end() && it->second->port == port &&
      it->second->state == State::kPending)
    Complete(*it->second, false);
}

BOOL Rfc2217SerialOps::PurgeQueues(HANDLE port, DWORD flags) {
  constexpr DWORD kKnown = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
  if (port == nullptr || port != m_port || (flags & ~kKnown) != 0) return FALSE;
  FailPending((flags & PURGE_RXABORT) != 0, (flags & PURGE_TXABORT) != 0);
  const bool rx = (flags & PURGE_RXCLEAR) != 0;
  const bool tx = (flags & PURGE_TXCLEAR) != 0;
  if (!rx && !tx) return TRUE;
  if (!m_socket.IsOpen()) return FALSE;
  // What has come so far is dropped with the session's buffer, and what
  // the server still sends before it purged, up to its reply.
  Pump();
  m_session.Purge(rx, tx);
  Pump();
  return TRUE;
}

BOOL Rfc2217SerialOps::CloseOne(HANDLE handle) {
  if (handle != nullptr && handle == m_port) {
    // The port closes; the connection stays for the next open.
    FailPending(true, true);
    for (auto it = m_requests.begin(); it != m_requests.end();)
      it = it->second->port == handle ? m_requests.erase(it) : std::next(it);
    m_port = nullptr;
    return TRUE;
  }
  return m_events.erase(handle) != 0 ? TRUE : FALSE;
}

void Rfc2217SerialOps::Pause(DWORD ms) {
  // The session goes on meanwhile: replies are taken in and answered.
  const std::uint64_t until = NowMs() + ms;
  for (;;) {
    if (m_socket.Cancelled()) return;
    Pump();
    if (NowMs() >= until) return;
    WaitUntil(until);
  }
}

}  // namespace velmo::rfc2217

#ifdef _WIN32
#include <winsock2.h>  // POLLIN, POLLOUT
#endif

#include "serial/rfc2217_serial_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmo::rfc2217 {

#ifdef _WIN32
using ChannelBase = serial::WinsockChannel;
#else
using ChannelBase = serial::FdChannel;
#endif

namespace {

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

// The engine's view of the session: reads take the modem's data the session
// has kept, writes hand data to it; both move what the socket has or takes
// first. The socket stays the session's: the channel only borrows it.
class Rfc2217SerialOps::Channel : public ChannelBase {
 public:
  Channel(Rfc2217SerialOps& ops, TcpSocket::Native socket) : ChannelBase(socket), m_ops(ops) {}
  ssize_t ReadSome(void* data, std::size_t count) override { return m_ops.ReadData(data, count); }
  ssize_t WriteSome(const void* data, std::size_t count) override {
    return m_ops.WriteData(data, count);
  }
  // Output the socket has not taken yet (negotiation answers, a command)
  // must get out while a read waits, or the answer may never come.
  short ReadEvents() const override {
    return static_cast<short>(POLLIN | (m_ops.m_session.Output().empty() ? 0 : POLLOUT));
  }
  short WriteEvents() const override { return static_cast<short>(POLLIN | POLLOUT); }

 private:
  Rfc2217SerialOps& m_ops;
};

Rfc2217SerialOps::Rfc2217SerialOps(const std::string& url, const Address& address)
    : m_url(url), m_address(address), m_session(address.ignore_control_replies) {}

Rfc2217SerialOps::~Rfc2217SerialOps() {
  if (m_port != nullptr) m_transfers.RemoveChannel(m_port);
  // What is still to go (a purge, the last command's tail) is sent if the
  // socket takes it now; the server sees the connection end either way.
  if (m_socket.IsOpen()) Pump();
}

BOOL Rfc2217SerialOps::Fail(NetworkFailure failure, const std::string& text) {
  m_failure = failure;
  m_failureText = text.empty() ? std::string() : m_url + ": " + text;
  return FALSE;
}

// The connection is gone: what the server sent before stays readable, every
// transfer that needs more fails, and every later open says why.
void Rfc2217SerialOps::Lost() {
  // Before the first line rate is set, this is how a server turns a client
  // away while another one has the port; later the server or the network
  // went down under the run.
  Fail(NetworkFailure::kClosed,
       m_lineSet ? "the server closed the connection during the run (it was stopped, or the "
                   "network between went down)"
                 : "the server closed the connection at once; another client may be using "
                   "the port");
  Ended();
}

void Rfc2217SerialOps::Ended() {
  // Closed for good with the port's channel (CloseOne, the destructor).
  if (m_port != nullptr)
    m_socket.Abandon();
  else
    m_socket.Close();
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
    if (m_session.ComPort() == S::kAsked)
      Fail(NetworkFailure::kNotRfc2217,
           "the server accepted the connection but answered no telnet negotiation within " +
               Seconds(m_address.reply_timeout_ms) + ": it speaks no RFC 2217 (" +
               Ser2netFix(m_address.port) + ")");
    else
      Fail(NetworkFailure::kNotRfc2217,
           "the server refused the COM-PORT-OPTION (RFC 2217), so it cannot set the line "
           "rate; " + Ser2netFix(m_address.port));
    Ended();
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
      Ended();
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
  if (m_port != nullptr) m_transfers.RemoveChannel(m_port);  // opened twice
  m_port = m_transfers.AddChannel(std::make_unique<Channel>(*this, m_socket.Handle()));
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
  m_lineSet = true;
  return TRUE;
}

BOOL Rfc2217SerialOps::SetTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) {
  if (port == nullptr || port != m_port || timeouts == nullptr) return FALSE;
  return m_transfers.SetTimeouts(port, *timeouts) ? TRUE : FALSE;
}

HANDLE Rfc2217SerialOps::CreateManualEvent() { return m_transfers.CreateManualEvent(); }

void Rfc2217SerialOps::ResetSignal(HANDLE event) { m_transfers.ResetSignal(event); }

long Rfc2217SerialOps::ReadData(void* data, std::size_t count) {
  if (m_session.Available() == 0) Pump();
  const std::size_t n = m_session.Read(static_cast<unsigned char*>(data), count);
  if (n > 0) return static_cast<long>(n);
  if (!m_socket.IsOpen()) return 0;  // the end of the stream
  errno = EAGAIN;
  return -1;
}

long Rfc2217SerialOps::WriteData(const void* data, std::size_t count) {
  Pump();
  if (!m_socket.IsOpen()) {
    errno = EPIPE;
    return -1;
  }
  // Room is what the socket has taken: a backlog waits until it has.
  if (!m_session.Output().empty()) {
    errno = EAGAIN;
    return -1;
  }
  m_session.Write(static_cast<const unsigned char*>(data), count);
  Pump();
  return static_cast<long>(count);
}

// Whatever came before a transfer starts was sent before the server purged,
// or the server does not answer purges: from here on it is the modem's data.
void Rfc2217SerialOps::StartWrite(HANDLE port, const void* data, DWORD count, OVERLAPPED* ov) {
  if (port != nullptr && port == m_port) {
    Pump();
    m_session.EndPurgeWindow();
  }
  m_transfers.StartWrite(port, data, count, ov);
}

void Rfc2217SerialOps::StartRead(HANDLE port, void* data, DWORD count, OVERLAPPED* ov) {
  if (port != nullptr && port == m_port) {
    Pump();
    m_session.EndPurgeWindow();
  }
  m_transfers.StartRead(port, data, count, ov);
}

DWORD Rfc2217SerialOps::Wait(HANDLE event, DWORD timeout_ms) {
  return m_transfers.Wait(event, timeout_ms);
}

BOOL Rfc2217SerialOps::GetResult(HANDLE port, OVERLAPPED* ov, DWORD* transferred) {
  return m_transfers.GetResult(port, ov, transferred) ? TRUE : FALSE;
}

void Rfc2217SerialOps::CancelAndWait(HANDLE port, OVERLAPPED* ov) {
  m_transfers.CancelAndWait(port, ov);
}

BOOL Rfc2217SerialOps::PurgeQueues(HANDLE port, DWORD flags) {
  constexpr DWORD kKnown = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
  if (port == nullptr || port != m_port || (flags & ~kKnown) != 0) return FALSE;
  m_transfers.AbortTransfers(port, (flags & PURGE_RXABORT) != 0, (flags & PURGE_TXABORT) != 0);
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
    m_transfers.RemoveChannel(m_port);
    m_port = nullptr;
    if (!m_socket.IsOpen()) m_socket.Close();  // given up while the port was open
    return TRUE;
  }
  return m_transfers.CloseEvent(handle) ? TRUE : FALSE;
}

void Rfc2217SerialOps::Pause(DWORD ms) { m_transfers.Pause(ms); }

}  // namespace velmo::rfc2217

#include "serial/rfc2217_serial_ops.h"

#include "base/byte_text.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace velmo::serial {

namespace {

// DCB values the portable header leaves out.
constexpr BYTE kMarkParity = 3;
constexpr BYTE kSpaceParity = 4;
constexpr BYTE kOne5StopBits = 1;

double Seconds(std::uint32_t ms) { return ms / 1000.0; }

// The accepter line that makes ser2net speak the protocol on a port.
constexpr char kSer2netFix[] = "on ser2net, give the port an accepter of telnet(rfc2217),tcp,%u";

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
    case NetworkFailure::kClosedSaying: return "closed_saying";
    case NetworkFailure::kFlooded: return "flooded";
    case NetworkFailure::kNotReading: return "not_reading";
    case NetworkFailure::kCancelled: return "cancelled";
  }
  return "none";
}

// The engine's view of the session: reads take the modem's data the session
// has kept, writes hand data to it; both move what the socket has or takes
// first. The socket stays the session's: the channel only borrows it.
class Rfc2217SerialOps::Channel : public serial::FdChannel {
 public:
  Channel(Rfc2217SerialOps& ops, TcpSocket::Native socket) : FdChannel(socket), ops_(ops) {}
  ssize_t ReadSome(void* data, std::size_t count) override { return ops_.ReadData(data, count); }
  ssize_t WriteSome(const void* data, std::size_t count) override {
    return ops_.WriteData(data, count);
  }
  // Output the socket has not taken yet (negotiation answers, a command)
  // must get out while a read waits, or the answer may never come.
  unsigned ReadEvents() const override {
    return serial::kWaitRead | (ops_.session_.Output().empty() ? 0u : serial::kWaitWrite);
  }
  unsigned WriteEvents() const override { return serial::kWaitRead | serial::kWaitWrite; }

 private:
  Rfc2217SerialOps& ops_;
};

Rfc2217SerialOps::Rfc2217SerialOps(const std::string& url, const Address& address)
    : url_(url), address_(address), session_(address.ignore_control_replies) {}

Rfc2217SerialOps::~Rfc2217SerialOps() {
  if (port_ != nullptr) transfers_.RemoveChannel(port_);
  // What is still to go (a purge, the last command's tail) is sent if the
  // socket takes it now; the server sees the connection end either way.
  if (socket_.IsOpen()) Pump();
}

namespace {

// The first line of what a server sent, without its line end, escaped for
// the terminal and cut to what one line of a screen shows.
std::string FirstLineOf(const std::string& text) {
  constexpr std::size_t kShown = 100;
  const std::size_t start = text.find_first_not_of("\r\n \t");
  if (start == std::string::npos) return std::string();
  const std::size_t end = text.find_first_of("\r\n", start);
  std::string line = text.substr(start, end == std::string::npos ? end : end - start);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  const bool cut = line.size() > kShown;
  if (cut) line.resize(kShown);
  return base::EscapedText(line) + (cut ? "..." : "");
}

bool SaysInUse(const std::string& line) {
  std::string lower;
  for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("in use") != std::string::npos || lower.find("busy") != std::string::npos;
}

}  // namespace

BOOL Rfc2217SerialOps::Fail(NetworkFailure failure, const char* format, ...) {
  failure_ = failure;
  failure_text_.clear();
  if (format == nullptr) return FALSE;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  failure_text_ = url_ + ": " + text;
  return FALSE;
}

BOOL Rfc2217SerialOps::FailEchoed() {
  char fix[96];
  std::snprintf(fix, sizeof fix, kSer2netFix, address_.port);
  return Fail(NetworkFailure::kNotRfc2217,
              "the server sent back the telnet negotiation the tool sent: it is a plain TCP "
              "port with a modem behind it that echoes, and speaks no RFC 2217 (%s)",
              fix);
}

// The connection is gone: what the server sent before stays readable, every
// transfer that needs more fails, and every later open says why.
void Rfc2217SerialOps::Lost() {
  // A server that says why it closes (ser2net when its device does not
  // open) is quoted, its first line only and escaped: it is outside text.
  // Its word that another client has the port ("Port already in use") is
  // what the line below says already.
  const std::string said = line_set_ ? std::string() : FirstLineOf(session_.Banner());
  if (!said.empty() && !SaysInUse(said)) {
    Fail(NetworkFailure::kClosedSaying, "the server closed the connection at once, saying \"%s\"",
         said.c_str());
    return Ended();
  }
  // Before the first line rate is set, this is how a server turns a client
  // away while another one has the port; later the server or the network
  // went down under the run.
  Fail(NetworkFailure::kClosed,
       line_set_ ? "the server closed the connection during the run (it was stopped, or the "
                   "network between went down)"
                 : "the server closed the connection at once; another client may be using "
                   "the port");
  Ended();
}

void Rfc2217SerialOps::Ended() {
  // Closed for good with the port's channel (CloseOne, the destructor).
  if (port_ != nullptr)
    socket_.Abandon();
  else
    socket_.Close();
  end_failure_ = failure_;
  end_text_ = failure_text_;
}

void Rfc2217SerialOps::Overrun() {
  if (session_.Overflowed() == Rfc2217Session::Overflow::kData)
    Fail(NetworkFailure::kFlooded,
         "the server sent more than %u KB of data that nothing had asked for; it or the "
         "modem behind it floods the line",
         static_cast<unsigned>(Rfc2217Session::kMaxHeld / 1024));
  else if (session_.Overflowed() == Rfc2217Session::Overflow::kNegotiation)
    Fail(NetworkFailure::kFlooded,
         "the server sent more than %u KB of telnet negotiation and no data or reply in "
         "between; it is not a serial port server that works",
         static_cast<unsigned>(Rfc2217Session::kMaxIdleBytes / 1024));
  else
    Fail(NetworkFailure::kNotReading,
         "the server stopped reading what the tool sends (%u KB wait to go); it or its "
         "connection hangs",
         static_cast<unsigned>(kMaxUnsent / 1024));
  Ended();
}

void Rfc2217SerialOps::Pump() {
  char buffer[4096];
  std::size_t taken = 0;
  for (int round = 0; round < 64 && socket_.IsOpen(); ++round) {
    std::string& out = session_.Output();
    while (!out.empty()) {
      const long n = socket_.Send(out.data(), out.size());
      if (n < 0) return Lost();
      if (n == 0) break;
      out.erase(0, static_cast<std::size_t>(n));
    }
    if (out.size() > kMaxUnsent) return Overrun();
    bool received = false;
    while (taken < kPumpBytes) {
      const long n = socket_.Receive(buffer, sizeof buffer);
      if (n < 0) return Lost();
      if (n == 0) break;
      session_.Feed(reinterpret_cast<const unsigned char*>(buffer), static_cast<std::size_t>(n));
      if (session_.Overflowed() != Rfc2217Session::Overflow::kNone) return Overrun();
      taken += static_cast<std::size_t>(n);
      received = true;
    }
    if (session_.Output().size() > kMaxUnsent) return Overrun();
    // Answers to what came in (option negotiation) go out at once.
    if (!received || session_.Output().empty() || taken >= kPumpBytes) return;
  }
}

std::uint64_t Rfc2217SerialOps::Bounded(std::uint64_t ms) {
  const std::uint64_t now = NowMs();
  if (deadline_ == 0) deadline_ = now + kSessionLimitMs;
  const std::uint64_t limit = run_deadline_ != UINT64_MAX ? run_deadline_ : deadline_;
  return now + ms < limit ? now + ms : limit;
}

void Rfc2217SerialOps::WaitUntil(std::uint64_t until) {
  const std::uint64_t now = NowMs();
  if (until <= now) return;
  const std::uint64_t left = until - now;
  socket_.Wait(!session_.Output().empty(),
                left > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<std::uint32_t>(left));
}

bool Rfc2217SerialOps::Connect() {
  ever_connected_ = true;
  const std::string where = address_.HostPort();
  const unsigned port = address_.port;
  const std::uint64_t connect_by = Bounded(kConnectTimeoutMs);
  switch (socket_.Open(address_.host, address_.ipv6, address_.port,
                       static_cast<std::uint32_t>(connect_by - NowMs()))) {
    case TcpSocket::Connect::kOk:
      break;
    case TcpSocket::Connect::kNotResolved:
      return Fail(NetworkFailure::kNotResolved,
                  "the name %s did not resolve; check its spelling, or give the server's IP "
                  "address",
                  address_.host.c_str());
    case TcpSocket::Connect::kRefused:
      return Fail(NetworkFailure::kRefused,
                  "nothing accepts connections on %s (connection refused); is the server "
                  "running, and is %u its port?",
                  where.c_str(), port);
    case TcpSocket::Connect::kNoAnswer:
      return Fail(NetworkFailure::kNoAnswer,
                  "%s did not answer within %g s: a firewall drops the connection, or the "
                  "address is wrong",
                  where.c_str(), Seconds(kConnectTimeoutMs));
    case TcpSocket::Connect::kCancelled:
      return Fail(NetworkFailure::kCancelled, nullptr);
  }

  session_.Start();
  const std::uint64_t deadline = Bounded(address_.reply_timeout_ms);
  for (;;) {
    if (socket_.Cancelled()) return Fail(NetworkFailure::kCancelled, nullptr);
    Pump();
    if (session_.Negotiated() || !socket_.IsOpen() || NowMs() >= deadline) break;
    WaitUntil(deadline);
  }
  if (!socket_.IsOpen()) return false;  // Lost() or Overrun() said why
  if (session_.EchoesStart()) {
    FailEchoed();
    Ended();
    return false;
  }
  using S = OptionNegotiation::State;
  if (session_.ComPort() != S::kOn) {
    char fix[96];
    std::snprintf(fix, sizeof fix, kSer2netFix, port);
    if (session_.ComPort() == S::kAsked)
      Fail(NetworkFailure::kNotRfc2217,
           "the server accepted the connection but answered no telnet negotiation within "
           "%g s: it speaks no RFC 2217 (%s)",
           Seconds(address_.reply_timeout_ms), fix);
    else
      Fail(NetworkFailure::kNotRfc2217,
           "the server refused the COM-PORT-OPTION (RFC 2217), so it cannot set the line "
           "rate; %s",
           fix);
    Ended();
    return false;
  }
  // Answered in order, before the first rate reply: no wait of its own.
  session_.RequestSignature();
  return true;
}

HANDLE Rfc2217SerialOps::OpenComm(LPCSTR, DWORD, DWORD, DWORD disposition, DWORD) {
  if (disposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
  if (socket_.Cancelled()) {
    Fail(NetworkFailure::kCancelled, nullptr);
    return INVALID_HANDLE_VALUE;
  }
  if (!ever_connected_) {
    if (!Connect()) {
      Ended();
      return INVALID_HANDLE_VALUE;
    }
  } else if (!socket_.IsOpen()) {
    // The session ended; what ended it is the answer again.
    failure_ = end_failure_;
    failure_text_ = end_text_;
    return INVALID_HANDLE_VALUE;
  }
  failure_ = NetworkFailure::kNone;
  failure_text_.clear();
  if (port_ != nullptr) transfers_.RemoveChannel(port_);  // opened twice
  port_ = transfers_.AddChannel(std::make_unique<Channel>(*this, socket_.Handle()));
  return port_;
}

BOOL Rfc2217SerialOps::GetState(HANDLE port, DCB* dcb) {
  if (port == nullptr || port != port_ || dcb == nullptr) return FALSE;
  DCB d;
  std::memset(&d, 0, sizeof d);
  d.DCBlength = sizeof d;
  d.BaudRate = rate_;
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
  if (port == nullptr || port != port_ || dcb == nullptr) return FALSE;
  LineSettings line;
  if (!ComPortFraming(*dcb, &line.parity, &line.stop_bits)) return FALSE;
  if (!socket_.IsOpen()) {
    failure_ = end_failure_;
    failure_text_ = end_text_;
    return FALSE;
  }
  line.rate = dcb->BaudRate;
  line.data_bits = static_cast<unsigned char>(dcb->ByteSize);
  line.dtr = dcb->fDtrControl != DTR_CONTROL_DISABLE;
  line.rts = dcb->fRtsControl != RTS_CONTROL_DISABLE;
  session_.RequestLine(line);

  const std::uint64_t started = NowMs();
  const std::uint64_t deadline = Bounded(address_.reply_timeout_ms);
  using Reply = Rfc2217Session::Reply;
  for (;;) {
    if (socket_.Cancelled()) return Fail(NetworkFailure::kCancelled, nullptr);
    Pump();
    if (session_.LineReply() != Reply::kPending) break;
    if (!socket_.IsOpen()) return FALSE;  // Lost() said why
    if (NowMs() >= deadline && !session_.Output().empty())
      return Fail(NetworkFailure::kNotReading,
                  "the server stopped reading: the request for the line rate %lu could not "
                  "be sent to it within %g s",
                  static_cast<unsigned long>(line.rate), Seconds(address_.reply_timeout_ms));
    if (NowMs() >= deadline && session_.EchoesStart()) return FailEchoed();
    if (NowMs() >= deadline && deadline < started + address_.reply_timeout_ms)
      return Fail(NetworkFailure::kRateNotConfirmed,
                  "the server did not confirm the line rate %lu before the time of the run "
                  "ran out",
                  static_cast<unsigned long>(line.rate));
    if (NowMs() >= deadline)
      return Fail(NetworkFailure::kRateNotConfirmed,
                  "the server did not confirm the line rate %lu within %g s",
                  static_cast<unsigned long>(line.rate), Seconds(address_.reply_timeout_ms));
    WaitUntil(deadline);
  }
  if (session_.LineReply() == Reply::kRefused) {
    const char* setting = session_.RefusedSetting();
    const unsigned long rate = line.rate;
    if (std::strcmp(setting, "rate") != 0)
      return Fail(NetworkFailure::kRateRefused,
                  "the server refused the %s asked for with the line rate %lu", setting, rate);
    if (session_.ServerRate() == 0)
      return Fail(NetworkFailure::kRateRefused, "the server refused the line rate %lu", rate);
    return Fail(NetworkFailure::kRateRefused, "the server refused the line rate %lu (it set %lu)",
                rate, static_cast<unsigned long>(session_.ServerRate()));
  }
  rate_ = line.rate;
  line_set_ = true;
  return TRUE;
}

BOOL Rfc2217SerialOps::SetTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) {
  if (port == nullptr || port != port_ || timeouts == nullptr) return FALSE;
  return transfers_.SetTimeouts(port, *timeouts) ? TRUE : FALSE;
}

HANDLE Rfc2217SerialOps::CreateManualEvent() { return transfers_.CreateManualEvent(); }

void Rfc2217SerialOps::ResetSignal(HANDLE event) { transfers_.ResetSignal(event); }

long Rfc2217SerialOps::ReadData(void* data, std::size_t count) {
  if (session_.Available() == 0) Pump();
  const std::size_t n = session_.Read(static_cast<unsigned char*>(data), count);
  if (n > 0) return static_cast<long>(n);
  if (!socket_.IsOpen()) return 0;  // the end of the stream
  errno = EAGAIN;
  return -1;
}

long Rfc2217SerialOps::WriteData(const void* data, std::size_t count) {
  Pump();
  if (!socket_.IsOpen()) {
    errno = EPIPE;
    return -1;
  }
  // Room is what the socket has taken: a backlog waits until it has.
  if (!session_.Output().empty()) {
    errno = EAGAIN;
    return -1;
  }
  session_.Write(static_cast<const unsigned char*>(data), count);
  Pump();
  return static_cast<long>(count);
}

// Whatever came before a transfer starts was sent before the server purged,
// or the server does not answer purges: from here on it is the modem's data.
void Rfc2217SerialOps::StartWrite(HANDLE port, const void* data, DWORD count, OVERLAPPED* ov) {
  if (port != nullptr && port == port_) {
    Pump();
    session_.EndPurgeWindow();
  }
  transfers_.StartWrite(port, data, count, ov);
}

void Rfc2217SerialOps::StartRead(HANDLE port, void* data, DWORD count, OVERLAPPED* ov) {
  if (port != nullptr && port == port_) {
    Pump();
    session_.EndPurgeWindow();
  }
  transfers_.StartRead(port, data, count, ov);
}

DWORD Rfc2217SerialOps::Wait(HANDLE event, DWORD timeout_ms) {
  return transfers_.Wait(event, timeout_ms);
}

BOOL Rfc2217SerialOps::GetResult(HANDLE port, OVERLAPPED* ov, DWORD* transferred) {
  return transfers_.GetResult(port, ov, transferred) ? TRUE : FALSE;
}

void Rfc2217SerialOps::CancelAndWait(HANDLE port, OVERLAPPED* ov) {
  transfers_.CancelAndWait(port, ov);
}

BOOL Rfc2217SerialOps::PurgeQueues(HANDLE port, DWORD flags) {
  constexpr DWORD kKnown = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
  if (port == nullptr || port != port_ || (flags & ~kKnown) != 0) return FALSE;
  transfers_.AbortTransfers(port, (flags & PURGE_RXABORT) != 0, (flags & PURGE_TXABORT) != 0);
  const bool rx = (flags & PURGE_RXCLEAR) != 0;
  const bool tx = (flags & PURGE_TXCLEAR) != 0;
  if (!rx && !tx) return TRUE;
  if (!socket_.IsOpen()) return FALSE;
  // What has come so far is dropped with the session's buffer, and what
  // the server still sends before it purged, up to its reply.
  Pump();
  session_.Purge(rx, tx);
  Pump();
  return TRUE;
}

BOOL Rfc2217SerialOps::CloseOne(HANDLE handle) {
  if (handle != nullptr && handle == port_) {
    // The port closes; the connection stays for the next open.
    transfers_.RemoveChannel(port_);
    port_ = nullptr;
    if (!socket_.IsOpen()) socket_.Close();  // given up while the port was open
    return TRUE;
  }
  return transfers_.CloseEvent(handle) ? TRUE : FALSE;
}

void Rfc2217SerialOps::Pause(DWORD ms) { transfers_.Pause(ms); }

}  // namespace velmo::serial

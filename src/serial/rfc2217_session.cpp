#include "serial/rfc2217_session.h"

#include <cstdlib>

namespace velmo::serial {

namespace {
// A server that sets a rate further off than this has refused it, as a
// local driver that does: beyond about 2 % the modem no longer frames the
// bytes right.
constexpr std::int64_t kRateTolerancePercent = 2;

// Multiplies instead of dividing, so no fraction is lost: for 115200 wanted the limit is 230400 /
// 100, so 117504 passes and 117505 does not. The 64-bit signed type keeps the difference of two
// unsigned rates from wrapping.
bool RateClose(std::int64_t got, std::int64_t wanted) {
  return std::llabs(got - wanted) * 100 <= wanted * kRateTolerancePercent;
}

// The value must hold at least four bytes, which OnReply checks first. Bytes 00 01 C2 00 give
// 115200.
std::uint32_t BigEndian(const std::string& value) {
  std::uint32_t rate = 0;
  for (std::size_t i = 0; i < 4; ++i)
    rate = rate << 8 | static_cast<unsigned char>(value[i]);
  return rate;
}
}  // namespace

void Rfc2217Session::Start() {
  start_sent_ = options_.Start();
  output_ += start_sent_;
}

bool Rfc2217Session::EchoesStart() const {
  return !start_sent_.empty() && first_received_ == start_sent_;
}

void Rfc2217Session::Feed(const unsigned char* bytes, std::size_t count) {
  using Kind = TelnetReader::Event::Kind;
  for (std::size_t i = 0; i < count && first_received_.size() < start_sent_.size(); ++i)
    first_received_.push_back(static_cast<char>(bytes[i]));
  for (std::size_t i = 0; i < count && overflow_ == Overflow::kNone; ++i) {
    const TelnetReader::Event event = reader_.Feed(bytes[i]);
    ++idle_bytes_;
    switch (event.kind) {
      case Kind::kNothing:
        break;
      case Kind::kData:
        if (!data_open_) {  // a banner: no progress either, but kept to be shown
          if (banner_.size() < kBannerKept) banner_.push_back(static_cast<char>(event.byte));
          break;
        }
        idle_bytes_ = 0;
        if (dropping_) break;
        if (Available() >= kMaxHeld) {
          overflow_ = Overflow::kData;
          break;
        }
        data_.push_back(static_cast<char>(event.byte));
        break;
      case Kind::kVerb:
        output_ += options_.OnVerb(event.verb, event.option);
        reader_.SetNvtInput(options_.Remote(kBinary) != OptionNegotiation::State::kOn);
        break;
      case Kind::kSubnegotiation:
        OnSubnegotiation(event.option, reader_.Payload());
        break;
    }
    if (idle_bytes_ > kMaxIdleBytes) overflow_ = Overflow::kNegotiation;
  }
}

void Rfc2217Session::OnSubnegotiation(unsigned char option,
                                      const std::string& payload) {
  if (option != kComPort || payload.empty()) return;
  const unsigned char code = static_cast<unsigned char>(payload[0]);
  // The signature request never enters awaited_, so OnReply would ignore its answer; it is taken
  // here and leaves the queue as it is.
  if (code == kSignature + kReplyOffset) {
    // What the server says it is: printable ASCII only, for reports.
    signature_.clear();
    for (std::size_t i = 1; i < payload.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(payload[i]);
      if (c >= 0x20 && c < 0x7F) signature_.push_back(static_cast<char>(c));
    }
    return;
  }
  if (code > kReplyOffset) OnReply(code - kReplyOffset, payload.substr(1));
}

void Rfc2217Session::OnReply(unsigned char command, const std::string& value) {
  bool known = false;
  for (const Pending& a : awaited_)
    if (a.command == command) known = true;
  if (!known) return;  // unsolicited, or from a request long given up
  idle_bytes_ = 0;

  Pending answered{0, 0};
  std::size_t through = 0;
  while (through < awaited_.size()) {
    answered = awaited_[through++];
    if (answered.command == command) break;
  }
  awaited_.erase(awaited_.begin(), awaited_.begin() + static_cast<long>(through));
  bool more_of_kind = false;
  for (const Pending& a : awaited_)
    if (a.command == command) more_of_kind = true;

  switch (command) {
    case kSetBaudRate: {
      // Some servers send more than the four bytes of the rate: the rate
      // is the first four.
      const bool whole = value.size() >= 4;
      server_rate_ = whole ? BigEndian(value) : 0;
      if (more_of_kind) return;  // the answer to an earlier request
      const bool ok = whole && RateClose(server_rate_, asked_rate_);
      if (!ok) refused_ = "rate";
      line_reply_ = ok && !framing_refused_ ? Reply::kConfirmed : Reply::kRefused;
      if (line_reply_ == Reply::kConfirmed) data_open_ = true;
      return;
    }
    case kSetDataSize:
    case kSetParity:
    case kSetStopSize:
      if (value.empty() || static_cast<unsigned char>(value[0]) != answered.value) {
        framing_refused_ = true;
        refused_ = command == kSetDataSize ? "data size"
                    : command == kSetParity ? "parity"
                                            : "stop bits";
      }
      return;
    case kPurgeData:
      if (!more_of_kind) dropping_ = false;
      return;
    default:
      return;
  }
}

void Rfc2217Session::Request(unsigned char command, const std::string& value,
                             bool awaited) {
  output_ += ComPortCommand(command, value);
  if (awaited)
    awaited_.push_back(
        Pending{command, value.empty() ? static_cast<unsigned char>(0)
                                       : static_cast<unsigned char>(value[0])});
}

void Rfc2217Session::RequestLine(const LineSettings& line) {
  const bool first = !line_sent_;
  const bool control = !ignore_control_replies_;
  if (first || line.dtr != line_.dtr)
    Request(kSetControl, std::string(1, static_cast<char>(line.dtr ? kDtrOn : kDtrOff)), control);
  if (first || line.rts != line_.rts)
    Request(kSetControl, std::string(1, static_cast<char>(line.rts ? kRtsOn : kRtsOff)), control);
  if (first || line.data_bits != line_.data_bits || line.parity != line_.parity ||
      line.stop_bits != line_.stop_bits) {
    framing_refused_ = false;
    Request(kSetDataSize, std::string(1, static_cast<char>(line.data_bits)), true);
    Request(kSetParity, std::string(1, static_cast<char>(line.parity)), true);
    Request(kSetStopSize, std::string(1, static_cast<char>(line.stop_bits)), true);
  }
  // Goes last because its reply decides the whole request: by then the server has answered the
  // framing or never will.
  Request(kSetBaudRate, RateValue(line.rate), true);
  line_ = line;
  line_sent_ = true;
  asked_rate_ = line.rate;
  refused_ = "";
  line_reply_ = Reply::kPending;
}

void Rfc2217Session::Purge(bool receive, bool transmit) {
  if (!receive && !transmit) return;
  if (receive) {
    data_.clear();
    data_read_ = 0;
    dropping_ = true;
  }
  const unsigned char what = receive && transmit ? kPurgeBoth
                             : receive           ? kPurgeReceive
                                                 : kPurgeTransmit;
  Request(kPurgeData, std::string(1, static_cast<char>(what)), true);
}

void Rfc2217Session::RequestSignature() {
  output_ += ComPortCommand(kSignature, std::string());
}

std::size_t Rfc2217Session::Read(unsigned char* buffer, std::size_t count) {
  std::size_t n = 0;
  while (n < count && data_read_ < data_.size())
    buffer[n++] = static_cast<unsigned char>(data_[data_read_++]);
  // Once all is read the buffer starts over, so that it never grows with
  // what was read long ago.
  if (data_read_ == data_.size()) {
    data_.clear();
    data_read_ = 0;
  } else if (data_read_ > 4096) {
    // Cuts off the read part only once it exceeds 4096 bytes, so that small reads do not each move
    // the rest. With 10000 bytes held and 5000 read, the other 5000 move to the front.
    data_.erase(0, data_read_);
    data_read_ = 0;
  }
  return n;
}

void Rfc2217Session::Write(const unsigned char* data, std::size_t count) {
  // The form is chosen at each call, so bytes already queued keep the form they had when the
  // binary option changes.
  AppendData(data, count, SendsNvt(), &output_);
}

}  // namespace velmo::serial

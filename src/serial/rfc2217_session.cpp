#include "serial/rfc2217_session.h"

#include <cstdlib>

namespace velmo::rfc2217 {

namespace {
// A server that sets a rate further off than this has refused it, as a
// local driver that does: beyond about 2 % the modem no longer frames the
// bytes right.
constexpr std::int64_t kRateTolerancePercent = 2;

bool RateClose(std::int64_t got, std::int64_t wanted) {
  return std::llabs(got - wanted) * 100 <= wanted * kRateTolerancePercent;
}

std::uint32_t BigEndian(const std::string& value) {
  std::uint32_t rate = 0;
  for (std::size_t i = 0; i < 4; ++i)
    rate = rate << 8 | static_cast<unsigned char>(value[i]);
  return rate;
}
}  // namespace

void Rfc2217Session::Start() {
  m_output += m_options.Start();
}

void Rfc2217Session::Feed(const unsigned char* bytes, std::size_t count) {
  using Kind = TelnetReader::Event::Kind;
  for (std::size_t i = 0; i < count; ++i) {
    const TelnetReader::Event event = m_reader.Feed(bytes[i]);
    switch (event.kind) {
      case Kind::kNothing:
        break;
      case Kind::kData:
        if (m_dataOpen && !m_dropping) m_data.push_back(event.byte);
        break;
      case Kind::kVerb:
        m_output += m_options.OnVerb(event.verb, event.option);
        m_reader.SetNvtInput(m_options.Remote(kBinary) != OptionNegotiation::State::kOn);
        break;
      case Kind::kSubnegotiation:
        OnSubnegotiation(event.option, m_reader.Payload());
        break;
    }
  }
}

void Rfc2217Session::OnSubnegotiation(unsigned char option,
                                      const std::string& payload) {
  if (option != kComPort || payload.empty()) return;
  const unsigned char code = static_cast<unsigned char>(payload[0]);
  if (code == kSignature + kReplyOffset) {
    // What the server says it is: printable ASCII only, for reports.
    m_signature.clear();
    for (std::size_t i = 1; i < payload.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(payload[i]);
      if (c >= 0x20 && c < 0x7F) m_signature.push_back(static_cast<char>(c));
    }
    return;
  }
  if (code > kReplyOffset) OnReply(code - kReplyOffset, payload.substr(1));
}

void Rfc2217Session::OnReply(unsigned char command, const std::string& value) {
  bool known = false;
  for (const Pending& a : m_awaited)
    if (a.command == command) known = true;
  if (!known) return;  // unsolicited, or from a request long given up

  Pending answered{0, std::string()};
  while (!m_awaited.empty()) {
    answered = m_awaited.front();
    m_awaited.pop_front();
    if (answered.command == command) break;
  }
  bool more_of_kind = false;
  for (const Pending& a : m_awaited)
    if (a.command == command) more_of_kind = true;

  switch (command) {
    case kSetBaudRate: {
      // Some servers send more than the four bytes of the rate: the rate
      // is the first four.
      const bool whole = value.size() >= 4;
      m_serverRate = whole ? BigEndian(value) : 0;
      if (more_of_kind) return;  // the answer to an earlier request
      const bool ok = whole && RateClose(m_serverRate, m_askedRate);
      if (!ok) m_refused = "rate";
      m_lineReply = ok && !m_framingRefused ? Reply::kConfirmed : Reply::kRefused;
      if (m_lineReply == Reply::kConfirmed) m_dataOpen = true;
      return;
    }
    case kSetDataSize:
    case kSetParity:
    case kSetStopSize:
      if (value.empty() || value[0] != answered.value[0]) {
        m_framingRefused = true;
        m_refused = command == kSetDataSize ? "data size"
                    : command == kSetParity ? "parity"
                                            : "stop bits";
      }
      return;
    case kPurgeData:
      if (!more_of_kind) m_dropping = false;
      return;
    default:
      return;
  }
}

void Rfc2217Session::Request(unsigned char command, const std::string& value,
                             bool awaited) {
  m_output += ComPortCommand(command, value);
  if (awaited) m_awaited.push_back(Pending{command, value});
}

void Rfc2217Session::RequestLine(const LineSettings& line) {
  const bool first = !m_lineSent;
  const bool control = !m_ignoreControlReplies;
  if (first || line.dtr != m_line.dtr)
    Request(kSetControl, std::string(1, static_cast<char>(line.dtr ? kDtrOn : kDtrOff)), control);
  if (first || line.rts != m_line.rts)
    Request(kSetControl, std::string(1, static_cast<char>(line.rts ? kRtsOn : kRtsOff)), control);
  if (first || line.data_bits != m_line.data_bits || line.parity != m_line.parity ||
      line.stop_bits != m_line.stop_bits) {
    m_framingRefused = false;
    Request(kSetDataSize, std::string(1, static_cast<char>(line.data_bits)), true);
    Request(kSetParity, std::string(1, static_cast<char>(line.parity)), true);
    Request(kSetStopSize, std::string(1, static_cast<char>(line.stop_bits)), true);
  }
  Request(kSetBaudRate, RateValue(line.rate), true);
  m_line = line;
  m_lineSent = true;
  m_askedRate = line.rate;
  m_refused = "";
  m_lineReply = Reply::kPending;
}

void Rfc2217Session::Purge(bool receive, bool transmit) {
  if (!receive && !transmit) return;
  if (receive) {
    m_data.clear();
    m_dropping = true;
  }
  const unsigned char what = receive && transmit ? kPurgeBoth
                             : receive           ? kPurgeReceive
                                                 : kPurgeTransmit;
  Request(kPurgeData, std::string(1, static_cast<char>(what)), true);
}

void Rfc2217Session::RequestSignature() {
  m_output += ComPortCommand(kSignature, std::string());
}

std::size_t Rfc2217Session::Read(unsigned char* buffer, std::size_t count) {
  std::size_t n = 0;
  while (n < count && !m_data.empty()) {
    buffer[n++] = m_data.front();
    m_data.pop_front();
  }
  return n;
}

void Rfc2217Session::Write(const unsigned char* data, std::size_t count) {
  AppendData(data, count, SendsNvt(), &m_output);
}

}  // namespace velmo::rfc2217

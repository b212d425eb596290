/*
 * Builds the telnet bytes the client sends and takes apart the ones the server sends. Data and
 * command values pass through one escaping helper, so a 255 among them is not read as the start of
 * a command. The reader is a state machine that keeps its place between calls, so a sequence may
 * be split anywhere across socket reads. The negotiation keeps one small table per side: Start
 * marks the requests as asked, and OnVerb moves each entry on and returns the bytes to send back,
 * if any.
 */
#include "serial/rfc2217_protocol.h"

namespace velmo::serial {

namespace {
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kNul = 0x00;

void AppendEscaped(unsigned char byte, std::string* wire) {
  wire->push_back(static_cast<char>(byte));
  if (byte == kIac) wire->push_back(static_cast<char>(kIac));
}
}  // namespace

void AppendData(const unsigned char* data, std::size_t count, bool nvt,
                std::string* wire) {
  // With nvt set, the bytes 13 255 go out as 13 0 255 255.
  for (std::size_t i = 0; i < count; ++i) {
    AppendEscaped(data[i], wire);
    // CR NUL stands for a bare CR; CR LF would be read as a line end, which
    // the modem would see as one more byte. NUL is what the far end drops.
    if (nvt && data[i] == kCr) wire->push_back(static_cast<char>(kNul));
  }
}

std::string Verb(unsigned char verb, unsigned char option) {
  return std::string{static_cast<char>(kIac), static_cast<char>(verb),
                     static_cast<char>(option)};
}

// Only the value is escaped, since the IACs of the frame must stay single to be seen as commands.
// Data size 8 gives 255 250 44 2 8 255 240.
std::string ComPortCommand(unsigned char command, const std::string& value) {
  std::string wire{static_cast<char>(kIac), static_cast<char>(kSb),
                   static_cast<char>(kComPort), static_cast<char>(command)};
  for (char c : value) AppendEscaped(static_cast<unsigned char>(c), &wire);
  wire.push_back(static_cast<char>(kIac));
  wire.push_back(static_cast<char>(kSe));
  return wire;
}

// 9600 is 0x2580 and gives 0 0 37 128. A byte of 255 is left single here because ComPortCommand
// doubles it.
std::string RateValue(std::uint32_t rate) {
  return std::string{static_cast<char>(rate >> 24), static_cast<char>(rate >> 16),
                     static_cast<char>(rate >> 8), static_cast<char>(rate)};
}

std::string ComPortByte(unsigned char command, unsigned char value) {
  return ComPortCommand(command, std::string(1, static_cast<char>(value)));
}

TelnetReader::Event TelnetReader::Feed(unsigned char byte) {
  Event event;
  switch (state_) {
    case State::kDataCr:
      state_ = State::kData;
      if (byte == kNul) return event;  // the padding after a bare CR
      [[fallthrough]];
    case State::kData:
      if (byte == kIac) {
        state_ = State::kIac;
        return event;
      }
      // The CR is delivered at once; only the byte after it is judged in the next state, so no
      // data is held back.
      if (nvt_ && byte == kCr) state_ = State::kDataCr;
      event.kind = Event::Kind::kData;
      event.byte = byte;
      return event;
    case State::kIac:
      if (byte == kIac) {  // a doubled IAC is the data byte 255
        state_ = State::kData;
        event.kind = Event::Kind::kData;
        event.byte = byte;
        return event;
      }
      if (byte >= kWill && byte <= kDont) {
        verb_ = byte;
        state_ = State::kVerb;
        return event;
      }
      // Anything else (NOP, GA, a stray SE, ...) carries nothing for us.
      state_ = byte == kSb ? State::kSbOption : State::kData;
      return event;
    case State::kVerb:
      state_ = State::kData;
      event.kind = Event::Kind::kVerb;
      event.verb = verb_;
      event.option = byte;
      return event;
    case State::kSbOption:
      option_ = byte;
      // Cleared here and not when the event is returned, so Payload() stays readable until the
      // next subnegotiation names its option.
      payload_.clear();
      state_ = State::kSbData;
      return event;
    case State::kSbData:
      if (byte == kIac) {
        state_ = State::kSbIac;
      } else if (payload_.size() < kMaxPayload) {
        payload_.push_back(static_cast<char>(byte));
      }
      return event;
    case State::kSbIac:
      if (byte == kIac) {
        if (payload_.size() < kMaxPayload) payload_.push_back(static_cast<char>(kIac));
        state_ = State::kSbData;
        return event;
      }
      // IAC SE ends it; any other command after IAC ends it as well (a
      // server that forgot SE), so that one bad subnegotiation does not
      // swallow the rest of the stream.
      state_ = State::kData;
      event.kind = Event::Kind::kSubnegotiation;
      event.option = option_;
      if (byte != kSe) {
        // The command that ended it is read as if it stood alone.
        if (byte >= kWill && byte <= kDont) {
          // The subnegotiation is reported now and the verb with the next byte: if WILL ended it,
          // a following 0 completes WILL BINARY.
          verb_ = byte;
          state_ = State::kVerb;
        } else if (byte == kSb) {
          state_ = State::kSbOption;
        }
      }
      return event;
  }
  return event;
}

// The result is a slot in both state arrays; -1 must be caught before indexing.
int OptionNegotiation::Index(unsigned char option) {
  switch (option) {
    case kBinary: return 0;
    case kSuppressGoAhead: return 1;
    case kComPort: return 2;
    default: return -1;
  }
}

std::string OptionNegotiation::Start() {
  std::string wire;
  for (unsigned char option : {kBinary, kSuppressGoAhead, kComPort}) {
    // Marked as asked so that the server's DO is taken as the answer and not as a new request
    // needing another WILL.
    local_[Index(option)] = State::kAsked;
    wire += Verb(kWill, option);
  }
  for (unsigned char option : {kBinary, kSuppressGoAhead}) {
    remote_[Index(option)] = State::kAsked;
    wire += Verb(kDo, option);
  }
  return wire;
}

// DO and DONT concern our side and are answered with WILL or WONT; WILL and WONT concern the
// server's side and are answered with DO or DONT. WILL ECHO, for example, gets DONT ECHO.
std::string OptionNegotiation::OnVerb(unsigned char verb, unsigned char option) {
  const int i = Index(option);
  const bool local = verb == kDo || verb == kDont;
  const bool enable = verb == kDo || verb == kWill;
  const unsigned char yes = local ? kWill : kDo;
  const unsigned char no = local ? kWont : kDont;
  if (i < 0) return enable ? Verb(no, option) : std::string();

  State& state = local ? local_[i] : remote_[i];
  if (enable) {
    switch (state) {
      case State::kOn: return std::string();
      case State::kAsked: state = State::kOn; return std::string();
      // Off or refused earlier: a server may still turn the option on later, and this is then its
      // request, so it gets a reply.
      default: state = State::kOn; return Verb(yes, option);
    }
  }
  switch (state) {
    case State::kOn: state = State::kOff; return Verb(no, option);
    // This answers our own request, so nothing goes back; the refusal stays distinct from an
    // option still unanswered.
    case State::kAsked: state = State::kRefused; return std::string();
    default: return std::string();
  }
}

OptionNegotiation::State OptionNegotiation::Local(unsigned char option) const {
  const int i = Index(option);
  return i < 0 ? State::kOff : local_[i];
}

OptionNegotiation::State OptionNegotiation::Remote(unsigned char option) const {
  const int i = Index(option);
  return i < 0 ? State::kOff : remote_[i];
}

// A refusal counts as an answer. Before Start nothing is asked, so this is true then as well.
bool OptionNegotiation::Settled() const {
  for (int i = 0; i < 3; ++i)
    if (local_[i] == State::kAsked || remote_[i] == State::kAsked) return false;
  return true;
}

}  // namespace velmo::serial

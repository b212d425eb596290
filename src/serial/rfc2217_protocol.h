// Telnet with the COM-PORT-OPTION: the byte level of a network serial port.
//
// Nothing here knows of sockets, handles or clocks. TelnetReader is fed the
// bytes the server sent, one at a time, and says what each completed:
// a data byte, an option verb or a subnegotiation. OptionNegotiation keeps
// the state of each option on both sides and says what to answer. The
// encoders build the bytes the client sends. Rfc2217Session (its own file)
// ties them together; the serial operations move its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmo::serial {

// Telnet commands.
inline constexpr unsigned char kSe = 240;
inline constexpr unsigned char kSb = 250;
inline constexpr unsigned char kWill = 251;
inline constexpr unsigned char kWont = 252;
inline constexpr unsigned char kDo = 253;
inline constexpr unsigned char kDont = 254;
inline constexpr unsigned char kIac = 255;

// Options.
inline constexpr unsigned char kBinary = 0;
inline constexpr unsigned char kEcho = 1;
inline constexpr unsigned char kSuppressGoAhead = 3;
inline constexpr unsigned char kComPort = 44;

// COM-PORT-OPTION commands as the client sends them; the server answers
// each with the same code plus kReplyOffset.
inline constexpr unsigned char kSignature = 0;
inline constexpr unsigned char kSetBaudRate = 1;
inline constexpr unsigned char kSetDataSize = 2;
inline constexpr unsigned char kSetParity = 3;
inline constexpr unsigned char kSetStopSize = 4;
inline constexpr unsigned char kSetControl = 5;
inline constexpr unsigned char kPurgeData = 12;
inline constexpr unsigned char kReplyOffset = 100;

// Values of the commands above.
inline constexpr unsigned char kParityNone = 1;
inline constexpr unsigned char kParityOdd = 2;
inline constexpr unsigned char kParityEven = 3;
inline constexpr unsigned char kParityMark = 4;
inline constexpr unsigned char kParitySpace = 5;
inline constexpr unsigned char kStopOne = 1;
inline constexpr unsigned char kStopTwo = 2;
inline constexpr unsigned char kStopOneAndHalf = 3;
inline constexpr unsigned char kDtrOn = 8;
inline constexpr unsigned char kDtrOff = 9;
inline constexpr unsigned char kRtsOn = 11;
inline constexpr unsigned char kRtsOff = 12;
inline constexpr unsigned char kPurgeReceive = 1;
inline constexpr unsigned char kPurgeTransmit = 2;
inline constexpr unsigned char kPurgeBoth = 3;

// Appends `count` data bytes as they go on the wire: IAC doubled and, when
// the server has not agreed to binary transmission from us (`nvt`), every CR
// followed by NUL as the network virtual terminal requires.
void AppendData(const unsigned char* data, std::size_t count, bool nvt,
                std::string* wire);
// IAC verb option.
std::string Verb(unsigned char verb, unsigned char option);
// IAC SB COM-PORT-OPTION command value... IAC SE, IAC doubled in the value.
std::string ComPortCommand(unsigned char command, const std::string& value);
// A rate as SET-BAUDRATE carries it: four bytes, network order.
std::string RateValue(std::uint32_t rate);
std::string ComPortByte(unsigned char command, unsigned char value);

// Splits the server's byte stream into data, option verbs and
// subnegotiations. A subnegotiation's payload is bounded: what goes beyond
// kMaxPayload is dropped, never the stream's framing.
class TelnetReader {
 public:
  static constexpr std::size_t kMaxPayload = 512;

  struct Event {
    enum class Kind { kNothing, kData, kVerb, kSubnegotiation };
    Kind kind = Kind::kNothing;
    unsigned char byte = 0;    // kData: the byte
    unsigned char verb = 0;    // kVerb: WILL, WONT, DO, DONT
    unsigned char option = 0;  // kVerb, kSubnegotiation
  };

  Event Feed(unsigned char byte);
  // Of the last kSubnegotiation: the bytes after its option code, IAC
  // undoubled.
  const std::string& Payload() const { return payload_; }
  // The server sends as a network virtual terminal (it refused binary
  // transmission): a NUL after CR is padding and dropped.
  void SetNvtInput(bool nvt) { nvt_ = nvt; }

 private:
  enum class State { kData, kIac, kVerb, kSbOption, kSbData, kSbIac, kDataCr };

  State state_ = State::kData;
  unsigned char verb_ = 0;
  unsigned char option_ = 0;
  bool nvt_ = false;
  std::string payload_;
};

// The options of both sides, each in one of four states. We ask for
// BINARY and SUPPRESS-GO-AHEAD both ways and for COM-PORT-OPTION on our
// side; we agree to these when the server asks and refuse everything else.
// An answer goes out only when a state changes, so two peers cannot loop.
class OptionNegotiation {
 public:
  enum class State { kOff, kAsked, kOn, kRefused };

  // The requests to open the session with.
  std::string Start();
  // The answer to a verb from the server; empty when none is due.
  std::string OnVerb(unsigned char verb, unsigned char option);

  // Our side of `option` (WILL/WONT): what the server said to DO/DONT.
  State Local(unsigned char option) const;
  // The server's side (its WILL/WONT).
  State Remote(unsigned char option) const;
  // Every option we asked about has been answered.
  bool Settled() const;

 private:
  static int Index(unsigned char option);  // -1 for options we refuse
  State local_[3] = {State::kOff, State::kOff, State::kOff};
  State remote_[3] = {State::kOff, State::kOff, State::kOff};
};

}  // namespace velmo::serial

/*
 * Checks the byte-level side of an RFC 2217 client without a socket: splitting a received Telnet
 * stream into data, verbs and subnegotiations, encoding what is sent, and agreeing on options.
 * Streams are written as byte values and fed to the reader one byte at a time, and Describe turns
 * the resulting events into a short text that the tables compare whole. The encoders and the
 * negotiation hand back strings of bytes, which are compared in the same way. A negotiation begins
 * with Start(), and each verb after it is judged against the state left by those before.
 */
#include "serial/rfc2217_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::serial {
namespace {

// Built byte by byte so that zeros stay in the string; one made from a plain C literal would end
// at the first.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// What a reader makes of a stream, in a compact text: runs of data as
// D"..." (bytes above 126 as \xNN), verbs as V<verb>,<option>,
// subnegotiations as S<option>[payload bytes in hex].
std::string Describe(const std::string& stream, bool nvt = false) {
  TelnetReader reader;
  reader.SetNvtInput(nvt);
  std::string out;
  bool in_data = false;
  char hex[8];
  for (char c : stream) {
    // The cast gives the reader 255 for an IAC byte where char is signed, and not -1.
    const TelnetReader::Event e = reader.Feed(static_cast<unsigned char>(c));
    using Kind = TelnetReader::Event::Kind;
    // kNothing does not end a run of data, so an 'a', IAC NOP and a 'b' show as one D"ab". Other
    // events close the quote first, which keeps the order visible.
    if (e.kind != Kind::kData && e.kind != Kind::kNothing && in_data) {
      out += "\" ";
      in_data = false;
    }
    switch (e.kind) {
      case Kind::kNothing:
        break;
      case Kind::kData:
        if (!in_data) out += "D\"";
        in_data = true;
        if (e.byte < 32 || e.byte > 126) {
          std::snprintf(hex, sizeof hex, "\\x%02X", e.byte);
          out += hex;
        } else {
          out.push_back(static_cast<char>(e.byte));
        }
        break;
      case Kind::kVerb:
        out += "V" + std::to_string(e.verb) + "," + std::to_string(e.option) + " ";
        break;
      case Kind::kSubnegotiation:
        out += "S" + std::to_string(e.option) + "[";
        for (char p : reader.Payload()) {
          std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(p));
          out += hex;
        }
        out += "] ";
        break;
    }
  }
  if (in_data) out += "\" ";
  // Each item leaves a space behind it; the last one is dropped so that the tables need none.
  if (!out.empty()) out.pop_back();
  return out;
}

// In the rate reply the value 0, 0, 0x25, 0x80 is 9600, highest byte first. The payload starts
// after the option 44, with the command byte 101, shown as 65 in hex.
TEST(TelnetReader, SeparatesDataFromCommandsInOrder) {
  const struct {
    const char* what;
    std::string stream;
    bool nvt;
    const char* events;
  } cases[] = {
      {"plain data", "\r\nOK\r\n", false, "D\"\\x0D\\x0AOK\\x0D\\x0A\""},
      {"doubled IAC is one data byte 255", Bytes({'A', 255, 255, 'B'}), false, "D\"A\\xFFB\""},
      {"a verb between data bytes", Bytes({'O', 255, 251, 0, 'K'}), false, "D\"O\" V251,0 D\"K\""},
      {"a rate reply", Bytes({255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240}), false,
       "S44[6500002580]"},
      {"a doubled IAC inside a value", Bytes({255, 250, 44, 101, 0, 0, 1, 255, 255, 255, 240}),
       false, "S44[65000001FF]"},
      {"a reply longer than its value", Bytes({255, 250, 44, 101, 0, 0, 0x25, 0x80, 0, 0, 255, 240}),
       false, "S44[65000025800000]"},
      {"NOP and GA carry nothing", Bytes({'a', 255, 241, 255, 249, 'b'}), false, "D\"ab\""},
      {"a subnegotiation ended by a verb instead of SE",
       Bytes({255, 250, 44, 112, 3, 255, 251, 3, 'x'}), false, "S44[7003] V251,3 D\"x\""},
      {"two subnegotiations back to back",
       Bytes({255, 250, 44, 100, 'h', 'i', 255, 240, 255, 250, 44, 107, 0x30, 255, 240}), false,
       "S44[646869] S44[6B30]"},
      {"CR NUL from a terminal that is not binary", Bytes({'A', 13, 0, 13, 10, 'B'}), true,
       "D\"A\\x0D\\x0D\\x0AB\""},
      {"CR NUL kept on a binary line", Bytes({13, 0}), false, "D\"\\x0D\\x00\""},
      {"NUL without CR kept", Bytes({0, 13, 'x', 0}), true, "D\"\\x00\\x0Dx\\x00\""},
      {"CR then IAC", Bytes({13, 255, 255}), true, "D\"\\x0D\\xFF\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(c.stream, c.nvt), c.events);
  }
}

// The byte 100 and the 2000 x's make a payload of 2001 bytes, which is cut at kMaxPayload. The
// bytes over the limit must be swallowed up to IAC SE and not come out as data.
TEST(TelnetReader, AnOverlongSubnegotiationIsCutButTheStreamGoesOn) {
  std::string stream = Bytes({255, 250, 44, 100});
  stream += std::string(2000, 'x');
  stream += Bytes({255, 240, 'O', 'K'});
  TelnetReader reader;
  std::string data;
  std::size_t payload = 0;
  for (char c : stream) {
    const auto e = reader.Feed(static_cast<unsigned char>(c));
    if (e.kind == TelnetReader::Event::Kind::kSubnegotiation) payload = reader.Payload().size();
    if (e.kind == TelnetReader::Event::Kind::kData) data.push_back(static_cast<char>(e.byte));
  }
  EXPECT_EQ(payload, TelnetReader::kMaxPayload);
  EXPECT_EQ(data, "OK");
}

// 255 is doubled in both modes; only NVT puts a 0 after CR, even when LF follows.
TEST(TelnetEncoding, DataAndValuesDoubleIacAndNvtPadsCr) {
  const unsigned char data[] = {'A', 'T', 255, '\r', '\n'};
  std::string binary, nvt;
  AppendData(data, sizeof data, false, &binary);
  AppendData(data, sizeof data, true, &nvt);
  EXPECT_EQ(binary, Bytes({'A', 'T', 255, 255, '\r', '\n'}));
  EXPECT_EQ(nvt, Bytes({'A', 'T', 255, 255, '\r', 0, '\n'}));

  // 57600 is 0xE100, sent as 0, 0, 0xE1, 0.
  EXPECT_EQ(ComPortCommand(kSetBaudRate, RateValue(57600)),
            Bytes({255, 250, 44, 1, 0, 0, 0xE1, 0x00, 255, 240}));
  EXPECT_EQ(ComPortCommand(kSetBaudRate, RateValue(0x1FF)),
            Bytes({255, 250, 44, 1, 0, 0, 1, 255, 255, 255, 240}));
  // The longest case: four value bytes of 255 turn into eight.
  EXPECT_EQ(ComPortCommand(kSetBaudRate, RateValue(0xFFFFFFFFu)),
            Bytes({255, 250, 44, 1, 255, 255, 255, 255, 255, 255, 255, 255, 255, 240}));
  EXPECT_EQ(ComPortByte(kPurgeData, kPurgeBoth), Bytes({255, 250, 44, 12, 3, 255, 240}));
  EXPECT_EQ(ComPortByte(kSetControl, kDtrOn), Bytes({255, 250, 44, 5, 8, 255, 240}));
  EXPECT_EQ(ComPortCommand(kSignature, ""), Bytes({255, 250, 44, 0, 255, 240}));
}

TEST(OptionNegotiation, AsksForBinarySgaAndComPort) {
  OptionNegotiation n;
  // Five requests in a fixed order: WILL for 0, 3 and 44, then DO for 0 and 3.
  EXPECT_EQ(n.Start(), Bytes({255, 251, 0, 255, 251, 3, 255, 251, 44, 255, 253, 0, 255, 253, 3}));
  EXPECT_FALSE(n.Settled());
  EXPECT_EQ(n.Local(kComPort), OptionNegotiation::State::kAsked);
}

// The steps share one object, so each row starts from the state left by the rows above and their
// order matters. A DONT for binary while our request is open gives kRefused without an answer; a
// DONT for com port once it is on is answered and gives kOff.
TEST(OptionNegotiation, AnswersOnlyOnChangeAndRefusesTheUnknown) {
  using S = OptionNegotiation::State;
  const struct {
    const char* what;
    unsigned char verb, option;
    std::string answer;
    // The two directions are held apart: the last step turns our com port side off while the
    // server's stays on.
    S local, remote;  // of `option` afterwards
  } steps[] = {
      {"agreed to what we asked", kDo, kComPort, "", S::kOn, S::kOff},
      {"agreed again: no answer", kDo, kComPort, "", S::kOn, S::kOff},
      {"the server will do binary", kWill, kBinary, "", S::kAsked, S::kOn},
      {"echo refused", kWill, kEcho, Bytes({255, 254, 1}), S::kOff, S::kOff},
      {"an unknown option asked of us", kDo, 24, Bytes({255, 252, 24}), S::kOff, S::kOff},
      {"a DONT for what we never had", kDont, 24, "", S::kOff, S::kOff},
      {"binary from us refused", kDont, kBinary, "", S::kRefused, S::kOn},
      {"the server stops binary", kWont, kBinary, Bytes({255, 254, 0}), S::kRefused, S::kOff},
      {"the server offers binary again", kWill, kBinary, Bytes({255, 253, 0}), S::kRefused, S::kOn},
      {"the server asks for binary after all", kDo, kBinary, Bytes({255, 251, 0}), S::kOn, S::kOn},
      {"the server offers its com port side", kWill, kComPort, Bytes({255, 253, 44}), S::kOn, S::kOn},
      {"the server drops com port from us", kDont, kComPort, Bytes({255, 252, 44}), S::kOff, S::kOn},
  };
  OptionNegotiation n;
  n.Start();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(n.OnVerb(s.verb, s.option), s.answer);
    EXPECT_EQ(n.Local(s.option), s.local);
    EXPECT_EQ(n.Remote(s.option), s.remote);
  }
}

// Four answers leave the com port request open, so the fifth is what settles the negotiation. A
// refusal settles a request just as consent does.
TEST(OptionNegotiation, SettledOnceEveryRequestIsAnswered) {
  OptionNegotiation n;
  n.Start();
  const std::pair<unsigned char, unsigned char> answers[] = {
      {kDo, kBinary}, {kWill, kBinary}, {kDont, kSuppressGoAhead}, {kWont, kSuppressGoAhead}};
  for (const auto& a : answers) {
    n.OnVerb(a.first, a.second);
    EXPECT_FALSE(n.Settled());
  }
  n.OnVerb(kDont, kComPort);
  EXPECT_TRUE(n.Settled());
  EXPECT_EQ(n.Local(kComPort), OptionNegotiation::State::kRefused);
}

}  // namespace
}  // namespace velmo::serial

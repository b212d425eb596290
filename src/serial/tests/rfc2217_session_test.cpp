/*
 * Drives an Rfc2217Session by hand, with the tests playing the server: they feed it bytes as if
 * from the socket and compare what it queues for sending with exact Telnet sequences. The helpers
 * build the server's side of the talk, and the fixture holds the session with shortcuts to feed it
 * and to drain its output and data. The usual order is Start, the server's agreement, RequestLine,
 * then the replies, after which modem data counts. Since taking the output empties it, each check
 * sees just what was queued since the last one.
 */
#include "serial/rfc2217_session.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo::serial {
namespace {

using Reply = Rfc2217Session::Reply;

// Takes ints so that 0 and values above 127 can be listed as they are. Building byte by byte also
// keeps zeros, at which a string made from a literal would stop.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// A server answers with the request's own command code raised by kReplyOffset, so one builder
// serves both directions and only the code differs.
std::string ServerReply(unsigned char command, const std::string& value) {
  return ComPortCommand(command + kReplyOffset, value);
}
std::string RateReply(std::uint32_t rate) { return ServerReply(kSetBaudRate, RateValue(rate)); }
// What a server that agrees to everything says to our opening requests.
std::string Agreement() {
  // One answer to each of the five requests Start sends: DO for the three things we offer (WILL),
  // and WILL for the two we ask of the server (DO).
  return Verb(kDo, kBinary) + Verb(kDo, kSuppressGoAhead) + Verb(kDo, kComPort) +
         Verb(kWill, kBinary) + Verb(kWill, kSuppressGoAhead);
}
// The replies to the first line request, SET-CONTROL included.
std::string FirstLineReplies(std::uint32_t rate) {
  // The order is that of the requests, two for SET-CONTROL and the rate last. The rate reply
  // therefore settles the whole line request.
  return ServerReply(kSetControl, Bytes({kDtrOn})) + ServerReply(kSetControl, Bytes({kRtsOn})) +
         ServerReply(kSetDataSize, Bytes({8})) + ServerReply(kSetParity, Bytes({kParityNone})) +
         ServerReply(kSetStopSize, Bytes({kStopOne})) + RateReply(rate);
}

LineSettings Line(std::uint32_t rate) {
  LineSettings line;
  line.rate = rate;
  return line;
}

class SessionTest : public ::testing::Test {
 protected:
  void Feed(const std::string& bytes) {
    session.Feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  std::string TakeOutput() {
    // The swap empties the session's own buffer, so the next call returns new bytes only.
    std::string out;
    out.swap(session.Output());
    return out;
  }
  std::string ReadAll() {
    // Sized from Available(), so one Read takes everything held; with nothing held it is a read of
    // zero bytes.
    std::string data(session.Available(), '\0');
    session.Read(reinterpret_cast<unsigned char*>(&data[0]), data.size());
    return data;
  }
  // Negotiated and at `rate`, nothing left to send.
  void Open(std::uint32_t rate) {
    // Leaves the control lines and framing confirmed, so a later RequestLine that changes only the
    // rate sends just the rate. The final TakeOutput drops the opening requests, which would
    // otherwise show up in the test's own comparisons. A failed assertion here returns from this
    // helper but does not stop the test that called it.
    session.Start();
    Feed(Agreement());
    session.RequestLine(Line(rate));
    Feed(FirstLineReplies(rate));
    ASSERT_EQ(session.LineReply(), Reply::kConfirmed);
    TakeOutput();
  }

  Rfc2217Session session;
};

TEST_F(SessionTest, NegotiatesThenAsksForTheLineOnceAndForTheRateEveryTime) {
  session.Start();
  // WILL for options 0, 3 and 44, then DO for 0 and 3, three bytes each: 255, the verb, the
  // option. Option 44 is offered by us but not asked of the server.
  EXPECT_EQ(TakeOutput(), Bytes({255, 251, 0, 255, 251, 3, 255, 251, 44, 255, 253, 0, 255, 253, 3}));
  EXPECT_EQ(session.ComPort(), OptionNegotiation::State::kAsked);
  Feed(Agreement());
  EXPECT_TRUE(session.Negotiated());
  EXPECT_EQ(session.ComPort(), OptionNegotiation::State::kOn);
  EXPECT_EQ(TakeOutput(), "") << "what we asked for needs no answer";

  session.RequestLine(Line(57600));
  EXPECT_EQ(TakeOutput(), ComPortByte(kSetControl, kDtrOn) + ComPortByte(kSetControl, kRtsOn) +
                              ComPortByte(kSetDataSize, 8) + ComPortByte(kSetParity, kParityNone) +
                              ComPortByte(kSetStopSize, kStopOne) +
                              ComPortCommand(kSetBaudRate, RateValue(57600)));
  EXPECT_EQ(session.LineReply(), Reply::kPending);
  Feed(FirstLineReplies(57600));
  EXPECT_EQ(session.LineReply(), Reply::kConfirmed);
  EXPECT_EQ(session.Awaited(), 0u);

  // Data size, parity, stop bits and control are as already confirmed, so only the rate goes out
  // again.
  session.RequestLine(Line(9600));
  EXPECT_EQ(TakeOutput(), ComPortCommand(kSetBaudRate, RateValue(9600)));
  Feed(RateReply(9600));
  EXPECT_EQ(session.LineReply(), Reply::kConfirmed);
  EXPECT_EQ(session.ServerRate(), 9600u);

  // Only the changed control line is repeated: DTR off is sent, while RTS, still on, is not.
  LineSettings dtr_off = Line(9600);
  dtr_off.dtr = false;
  session.RequestLine(dtr_off);
  EXPECT_EQ(TakeOutput(), ComPortByte(kSetControl, kDtrOff) + ComPortCommand(kSetBaudRate, RateValue(9600)));
}

TEST_F(SessionTest, RateRepliesAreJudgedAgainstTheRateAsked) {
  // The tolerance case asks for 57600 and hears 58700, off by 1100 or about 1.9 %, where 2 % would
  // be 1152. 57600 is 0x0000E100, so the short reply is that value without its last byte, and it
  // is refused, not padded. RefusedSetting is an empty string when nothing was refused.
  const struct {
    const char* what;
    std::string reply;
    Reply state;
    const char* refused;
  } cases[] = {
      {"the rate asked", RateReply(57600), Reply::kConfirmed, ""},
      {"the rate and two more bytes, as sredird sends",
       ServerReply(kSetBaudRate, RateValue(57600) + Bytes({0, 0})), Reply::kConfirmed, ""},
      {"within 2 %", RateReply(57600 + 1100), Reply::kConfirmed, ""},
      {"another rate", RateReply(9600), Reply::kRefused, "rate"},
      {"rate 0", RateReply(0), Reply::kRefused, "rate"},
      {"a short reply", ServerReply(kSetBaudRate, Bytes({0, 0, 0xE1})), Reply::kRefused, "rate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    session = Rfc2217Session();
    // Opening at 9600 first leaves the rate as the one request outstanding below, so c.reply alone
    // decides the outcome.
    Open(9600);
    session.RequestLine(Line(57600));
    Feed(c.reply);
    EXPECT_EQ(session.LineReply(), c.state);
    EXPECT_STREQ(session.RefusedSetting(), c.refused);
  }
}

TEST_F(SessionTest, FramingOtherThanAskedIsARefusal) {
  session.Start();
  Feed(Agreement());
  session.RequestLine(Line(9600));
  // Parity comes back even where none was asked, and the other values match. The good rate reply
  // that follows must not turn the refusal into a confirmation.
  Feed(ServerReply(kSetDataSize, Bytes({8})) + ServerReply(kSetParity, Bytes({kParityEven})) +
       ServerReply(kSetStopSize, Bytes({kStopOne})) + RateReply(9600));
  EXPECT_EQ(session.LineReply(), Reply::kRefused);
  EXPECT_STREQ(session.RefusedSetting(), "parity");
}

TEST_F(SessionTest, RequestsLeftUnansweredAreSkippedByALaterReply) {
  // A server that never answers SET-CONTROL or PURGE-DATA: the rate reply
  // says none will come.
  session.Start();
  Feed(Agreement());
  session.RequestLine(Line(9600));
  session.Purge(true, true);
  // Two SET-CONTROL, data size, parity, stop size, rate, and one purge that covers both
  // directions.
  EXPECT_EQ(session.Awaited(), 7u);
  // Replies come in the order of the requests, so the data size reply also passes over the two
  // SET-CONTROL requests ahead of it. The rate reply brings the seven down to the one purge behind
  // it.
  Feed(ServerReply(kSetDataSize, Bytes({8})) + ServerReply(kSetParity, Bytes({kParityNone})) +
       ServerReply(kSetStopSize, Bytes({kStopOne})) + RateReply(9600));
  EXPECT_EQ(session.LineReply(), Reply::kConfirmed);
  EXPECT_EQ(session.Awaited(), 1u) << "the purge, sent after the rate";
}

TEST_F(SessionTest, ControlRepliesAreNotAwaitedWhenIgnored) {
  session = Rfc2217Session(true);
  session.Start();
  Feed(Agreement());
  session.RequestLine(Line(9600));
  // Six requests go out, but the two SET-CONTROL ones are not counted, which leaves data size,
  // parity, stop size and rate.
  EXPECT_EQ(session.Awaited(), 4u);
  EXPECT_NE(TakeOutput().find(ComPortByte(kSetControl, kDtrOn)), std::string::npos)
      << "DTR is still set, only its reply is not waited for";
}

TEST_F(SessionTest, ALateReplyToAnAbandonedRequestConfirmsNothing) {
  Open(9600);
  session.RequestLine(Line(57600));  // its reply is late: the caller gave up
  session.RequestLine(Line(19200));
  // 57600 is not the rate now wanted, yet this is no refusal: it is matched to the older request
  // still in the queue, and the 19200 request goes on waiting.
  Feed(RateReply(57600));
  EXPECT_EQ(session.LineReply(), Reply::kPending);
  Feed(RateReply(19200));
  EXPECT_EQ(session.LineReply(), Reply::kConfirmed);
  Feed(RateReply(57600));  // matches nothing awaited
  EXPECT_EQ(session.LineReply(), Reply::kConfirmed);
}

TEST_F(SessionTest, ABannerBeforeTheFirstLineIsDroppedAndLaterDataKeptInOrder) {
  session.Start();
  // Neither the text before the agreement nor the "login: " after it is kept, because no line has
  // been requested yet.
  Feed("ser2net port 2000 on /dev/pts/3\r\n" + Agreement() + "login: ");
  session.RequestLine(Line(9600));
  Feed(FirstLineReplies(9600));
  EXPECT_EQ(session.Available(), 0u);
  TakeOutput();

  Feed("\r\nOK");
  session.RequestLine(Line(57600));
  // Data, an option offer and the rate reply arrive in one piece. The data on both sides of the
  // reply must join up with the "OK" received before the request, with no Telnet bytes left in it.
  // The offer to echo is turned down with DONT, queued after the rate request because it came
  // later.
  Feed("\r\n" + Verb(kWill, kEcho) + RateReply(57600) + "AT\r");
  EXPECT_EQ(ReadAll(), "\r\nOK\r\nAT\r");
  EXPECT_EQ(TakeOutput(), ComPortCommand(kSetBaudRate, RateValue(57600)) + Verb(kDont, kEcho));
}

TEST_F(SessionTest, DataIacIsUndoubledInAndDoubledOut) {
  Open(9600);
  // 255 is Telnet's IAC, so as data it travels doubled; the pair comes out as one byte.
  Feed(Bytes({'a', 255, 255, 'b'}));
  EXPECT_EQ(ReadAll(), Bytes({'a', 255, 'b'}));
  const unsigned char out[] = {255, 'A', 'T', '\r'};
  session.Write(out, sizeof out);
  EXPECT_EQ(TakeOutput(), Bytes({255, 255, 'A', 'T', '\r'}));
}

TEST_F(SessionTest, ABinaryRefusalMakesCrNulOutAndStripsNulIn) {
  session.Start();
  // Binary is refused in both directions but the COM-PORT option is agreed, so the negotiation
  // still counts as done and the session falls back to Telnet's text rules.
  Feed(Verb(kDont, kBinary) + Verb(kWont, kBinary) + Verb(kDo, kSuppressGoAhead) +
       Verb(kWill, kSuppressGoAhead) + Verb(kDo, kComPort));
  EXPECT_TRUE(session.Negotiated());
  EXPECT_TRUE(session.SendsNvt());
  session.RequestLine(Line(9600));
  Feed(FirstLineReplies(9600));
  TakeOutput();
  const unsigned char out[] = {'A', 'T', '\r'};
  session.Write(out, sizeof out);
  EXPECT_EQ(TakeOutput(), Bytes({'A', 'T', '\r', 0}));
  // The NUL after the first CR is removed, while the LF after the second is data and stays: six
  // bytes in, five out.
  Feed(Bytes({'\r', 0, '\r', '\n', 'O', 'K'}));
  EXPECT_EQ(ReadAll(), "\r\r\nOK");
}

TEST_F(SessionTest, APurgeDropsWhatTheServerSentBeforeItPurged) {
  Open(9600);
  Feed("stale");
  // The purge drops "stale" at once, before any answer. It also opens a window in which arriving
  // bytes are dropped, because the server sent them before it purged; its reply closes the window,
  // so "fresh" is kept although it comes in the same piece.
  session.Purge(true, false);
  EXPECT_EQ(TakeOutput(), ComPortByte(kPurgeData, kPurgeReceive));
  EXPECT_EQ(session.Available(), 0u);
  Feed("more stale" + ServerReply(kPurgeData, Bytes({kPurgeReceive})) + "fresh");
  EXPECT_EQ(ReadAll(), "fresh");

  // A server that does not answer: the window ends when the caller says.
  session.Purge(true, true);
  Feed("stale");
  session.EndPurgeWindow();
  Feed("answer");
  EXPECT_EQ(ReadAll(), "answer");

  // Purging the transmit side alone keeps what was received.
  Feed("kept");
  TakeOutput();
  session.Purge(false, true);
  // Four bytes come before the value: IAC, SB, option 44 and the command. Index 4 is therefore
  // what is to be purged.
  EXPECT_EQ(TakeOutput().substr(4, 1), Bytes({kPurgeTransmit}));
  EXPECT_EQ(ReadAll(), "kept");
}

TEST_F(SessionTest, TheSignatureIsKeptPrintable) {
  Open(9600);
  session.RequestSignature();
  EXPECT_EQ(TakeOutput(), Bytes({255, 250, 44, 0, 255, 240}));
  // CR, LF and the 255 bytes are all left out of the signature, not replaced.
  Feed(ServerReply(kSignature, "ser2net 4.3.11\r\n" + Bytes({255, 255})));
  EXPECT_EQ(session.Signature(), "ser2net 4.3.11");
}

// What a server can make the session keep is bounded, whatever it sends:
// the modem's data not read, and negotiation with nothing useful between.
// Going past a limit is the server's fault, said once; up to it, nothing
// is lost.
TEST_F(SessionTest, WhatAServerSendsIsKeptWithinBounds) {
  const std::size_t kHeld = Rfc2217Session::kMaxHeld;
  const std::size_t kIdle = Rfc2217Session::kMaxIdleBytes;
  using Overflow = Rfc2217Session::Overflow;
  const std::string nop = Bytes({kIac, 241});
  // A no-op is two bytes, so with an even limit this string ends exactly on it, and one more no-op
  // goes past it.
  std::string nops;
  while (nops.size() < kIdle) nops += nop;
  // Two runs of this add up to 2 * kIdle - 128 bytes, over the limit for any limit above 128. They
  // pass only if the data byte or awaited reply between them starts the count again.
  const std::string almost = nops.substr(0, kIdle - 64);  // room for what comes between
  // The test is <= here, so unlike the no-ops this string is already over the limit. Answering the
  // requests does not make them count as useful.
  std::string wont99;
  while (wont99.size() <= kIdle) wont99 += Verb(kDo, 99);
  const struct {
    const char* name;
    bool open;           // the line set first, so that data counts
    std::string sent;
    Overflow overflow;
    std::size_t kept;    // the modem's data then held
  } cases[] = {
      {"data up to the limit", true, std::string(kHeld, 'A'), Overflow::kNone, kHeld},
      {"one byte more", true, std::string(kHeld + 1, 'A'), Overflow::kData, kHeld},
      {"no-ops up to the limit", true, nops, Overflow::kNone, 0},
      {"one no-op more", true, nops + nop, Overflow::kNegotiation, 0},
      {"no-ops with data between", true, almost + "A" + almost, Overflow::kNone, 1},
      {"no-ops with a reply between", true, almost + RateReply(9600) + almost, Overflow::kNone,
       0},
      {"option requests", true, wont99, Overflow::kNegotiation, 0},
      {"a banner without end before the line", false, std::string(kIdle + 1, 'A'),
       Overflow::kNegotiation, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session = Rfc2217Session();
    if (c.open) {
      Open(9600);
      session.RequestLine(Line(9600));  // a rate reply in the stream answers this
    } else {
      session.Start();
      Feed(Agreement());
      TakeOutput();
    }
    // In pieces, as the socket hands it over.
    for (std::size_t at = 0; at < c.sent.size(); at += 4096)
      Feed(c.sent.substr(at, 4096));
    EXPECT_EQ(session.Overflowed(), c.overflow);
    EXPECT_EQ(session.Available(), c.kept);
  }
  // Read as it comes, a flood is no overflow at all.
  session = Rfc2217Session();
  Open(9600);
  // 64 rounds of half the limit are 32 times kMaxHeld in total. The limit is on what is held
  // unread, and each ReadAll makes the room free again.
  for (int i = 0; i < 64; ++i) {
    Feed(std::string(kHeld / 2, 'B'));
    EXPECT_EQ(ReadAll(), std::string(kHeld / 2, 'B'));
  }
  EXPECT_EQ(session.Overflowed(), Overflow::kNone);
}

}  // namespace
}  // namespace velmo::serial

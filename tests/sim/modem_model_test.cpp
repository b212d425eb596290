// The modem model: answers, echo, rate switching, the stored profile and
// each fault, driven directly with bytes and times.
#include "modem_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace modem_sim;

// Everything the call sends, in order, whatever its delays.
std::string Text(const std::vector<Emission>& out) {
  // Rates, delays and gaps are dropped here, so the tests that care about them look at the
  // emissions themselves.
  std::string text;
  for (const Emission& e : out) text += e.bytes;
  return text;
}

// Everything but the echo keeps its default, including the 9600 bit/s at which most tests talk to
// the modem.
ModemProfile EchoOff() {
  ModemProfile p;
  p.echo = false;
  return p;
}

// With echo on, the answer to "AT\r" is the line itself with its CR, then "\r\nOK\r\n", which
// together give "AT\r\r\nOK\r\n". A query puts a framed value in between, so ATS0? has
// "\r\n000\r\n" before the OK.
TEST(ModemModel, AnswersOneCommandLine) {
  const struct {
    const char* in;
    const char* out;  // echo included
  } cases[] = {
      {"AT\r", "AT\r\r\nOK\r\n"},
      {"at\r", "at\r\r\nOK\r\n"},
      {"AT &d0\r", "AT &d0\r\r\nOK\r\n"},  // case and spaces do not matter
      {"\r", "\r"},                        // a lone CR is no command
      {"hello\r", "hello\r"},              // neither is a line without AT
      {"xxAT\r", "xxAT\r\r\nOK\r\n"},      // what precedes AT is dropped
      {"AX\bT\r", "AX\bT\r\r\nOK\r\n"},    // backspace edits the line
      {"ATS0?\r", "ATS0?\r\r\n000\r\n\r\nOK\r\n"},
      {"AT+IPR?\r", "AT+IPR?\r\r\n+IPR: 9600\r\n\r\nOK\r\n"},
      {"ATX\r", "ATX\r\r\nERROR\r\n"},
      {"ATS7?\r", "ATS7?\r\r\nERROR\r\n"},   // only S0 is kept
      {"ATS0=256\r", "ATS0=256\r\r\nERROR\r\n"},
      {"ATE2\r", "ATE2\r\r\nERROR\r\n"},
      {"AT&F1\r", "AT&F1\r\r\nERROR\r\n"},
      {"AT&W1\r", "AT&W1\r\r\nERROR\r\n"},
      {"AT&D3\r", "AT&D3\r\r\nERROR\r\n"},
      {"AT+IPR=1234\r", "AT+IPR=1234\r\r\nERROR\r\n"},
      {"AT+IPR=0\r", "AT+IPR=0\r\r\nERROR\r\n"},  // no autobauding
      {"AT+CSQ\r", "AT+CSQ\r\r\nERROR\r\n"},
  };
  for (const auto& c : cases) {
    // A new modem for each row, so that no setting or half-finished line carries over to the next.
    CModemModel modem;
    EXPECT_EQ(Text(modem.Receive(0, c.in, 9600)), c.out) << c.in;
  }
}

TEST(ModemModel, TooLongALineIsAnError) {
  CModemModel modem(EchoOff());
  // "AT" and the filler come to exactly kMaxLine characters, so the "0" sent after them is the one
  // too many.
  const std::string at_limit = "AT" + std::string(CModemModel::kMaxLine - 2, 'E');
  EXPECT_EQ(Text(modem.Receive(0, at_limit + "0\r", 9600)), "\r\nERROR\r\n");
  // The next line starts afresh.
  EXPECT_EQ(Text(modem.Receive(0, "AT\r", 9600)), "\r\nOK\r\n");
}

// The first two calls and the start of the third join into AT&D0. The rest of the third call is a
// whole second line, and both answers come back from that one call in order.
TEST(ModemModel, LinesMayArriveInPiecesAndSeveralAtOnce) {
  CModemModel modem(EchoOff());
  EXPECT_EQ(Text(modem.Receive(0, "A", 9600)), "");
  EXPECT_EQ(Text(modem.Receive(5, "T&D", 9600)), "");
  EXPECT_EQ(Text(modem.Receive(9, "0\rATS0?\r", 9600)),
            "\r\nOK\r\n\r\n000\r\n\r\nOK\r\n");
  // Commands are recorded in the order they were completed, without their CR.
  EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"AT&D0", "ATS0?"}));
}

TEST(ModemModel, SeveralCommandsOnOneLine) {
  CModemModel modem;
  // The line is still echoed although it holds E0, because the echo goes out before the command
  // takes effect. Four commands on one line get a single OK.
  EXPECT_EQ(Text(modem.Receive(0, "ATE0S0=1&D0&S1\r", 9600)),
            "ATE0S0=1&D0&S1\r\r\nOK\r\n");
  EXPECT_FALSE(modem.Active().echo);
  EXPECT_EQ(modem.Active().s0, 1u);
  EXPECT_EQ(modem.Active().amp_d, 0u);
  EXPECT_EQ(modem.Active().amp_s, 1u);
  // Commands run from left to right, so S0? already reads the 7 set just before it and shows it as
  // 007.
  EXPECT_EQ(Text(modem.Receive(0, "ATS0=7S0?\r", 9600)),
            "\r\n007\r\n\r\nOK\r\n");
  // The semicolon ends the +IPR command so that another can follow. &W then stores 19200, even
  // though this line itself came in at 9600.
  EXPECT_EQ(Text(modem.Receive(0, "AT+IPR=19200;&W\r", 9600)), "\r\nOK\r\n");
  EXPECT_EQ(modem.Stored().rate, 19200u);
}

TEST(ModemModel, EchoFollowsE0AndComesBackWithTheFactoryProfile) {
  CModemModel modem;
  EXPECT_EQ(Text(modem.Receive(0, "ATE0\r", 9600)), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(Text(modem.Receive(0, "ATS0=3\r", 9600)), "\r\nOK\r\n");
  EXPECT_EQ(Text(modem.Receive(0, "AT+IPR=19200\r", 9600)), "\r\nOK\r\n");
  // Sent at 19200, since the line before switched the rate. It is not echoed because echo is still
  // off when its bytes arrive; only the next line shows the echo back.
  EXPECT_EQ(Text(modem.Receive(0, "AT&F\r", 19200)), "\r\nOK\r\n");
  ModemProfile factory;
  factory.rate = 19200;  // the line rate survives AT&F
  // Comparing whole profiles also shows that the S0 value of 3 set above is gone.
  EXPECT_EQ(modem.Active(), factory);
  EXPECT_EQ(Text(modem.Receive(0, "AT\r", 19200)), "AT\r\r\nOK\r\n");
}

TEST(ModemModel, NumericResultCodesWithoutVerbose) {
  CModemModel modem(EchoOff());
  // V0 already applies to its own answer: a bare code and CR, with no leading CR LF. The value
  // read below loses its leading CR LF too but keeps the one after it.
  EXPECT_EQ(Text(modem.Receive(0, "ATV0\r", 9600)), "0\r");
  EXPECT_EQ(Text(modem.Receive(0, "ATS0?\r", 9600)), "000\r\n0\r");
  EXPECT_EQ(Text(modem.Receive(0, "ATX\r", 9600)), "4\r");
  EXPECT_EQ(Text(modem.Receive(0, "ATV1\r", 9600)), "\r\nOK\r\n");
}

// Bytes at the wrong rate are neither echoed nor kept.
TEST(ModemModel, IsDeafToBytesAtAnotherRate) {
  CModemModel modem;
  EXPECT_TRUE(modem.Receive(0, "AT\r", 19200).empty());
  // Half a line at the wrong rate does not join the next one.
  EXPECT_TRUE(modem.Receive(0, "AT", 19200).empty());
  // Had the "AT" been kept, this CR would have completed a command and brought an OK. The bare
  // echo and the empty command list show that it was dropped.
  EXPECT_EQ(Text(modem.Receive(0, "\r", 9600)), "\r");
  EXPECT_TRUE(modem.Commands().empty());
}

TEST(ModemModel, RateCommandIsAnsweredAtTheOldRateThenSwitches) {
  ModemFaults faults;
  faults.delay_ms = 40;
  CModemModel modem(EchoOff(), faults);
  // The command arrives at 100 and the answer is held back for 40 ms, so the switch falls at 140:
  // at 139 the line is still at 9600, at 140 it is at 115200.
  const auto out = modem.Receive(100, "AT+IPR=115200\r", 9600);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, "\r\nOK\r\n");
  EXPECT_EQ(out[0].rate, 9600u);
  EXPECT_EQ(out[0].delay_ms, 40u);
  EXPECT_EQ(modem.RateAt(139), 9600u);
  EXPECT_EQ(modem.RateAt(140), 115200u);
  // The active profile holds the new rate at once, so only RateAt tells which rate the line has at
  // a given time.
  EXPECT_EQ(modem.Active().rate, 115200u);
  EXPECT_EQ(modem.Stored().rate, 9600u);  // until AT&W

  // At 200 the switch is over, so the old rate goes unheard.
  EXPECT_TRUE(modem.Receive(200, "AT\r", 9600).empty());
  const auto at_new = modem.Receive(300, "AT\r", 115200);
  ASSERT_EQ(at_new.size(), 1u);
  EXPECT_EQ(at_new[0].rate, 115200u);
}

TEST(ModemModel, StoredProfileIsLoadedAtPowerOnAndReplacedByAtW) {
  ModemProfile stored;
  stored.echo = false;
  stored.rate = 2400;
  stored.s0 = 1;
  // The profile given to the constructor is the stored one and becomes active at once, so the
  // modem listens at 2400 and is deaf at 9600. Loading it does not count as a change of the stored
  // profile.
  CModemModel modem(stored);
  EXPECT_TRUE(modem.Receive(0, "AT\r", 9600).empty());
  EXPECT_EQ(Text(modem.Receive(0, "ATS0?\r", 2400)), "\r\n001\r\n\r\nOK\r\n");
  EXPECT_FALSE(modem.TakeStoredChanged());

  // &F puts S0 back from 1 to its default and turns echo on, so E0 must come after it, and &W last
  // to store the result. The rate of 2400 is not touched by &F.
  EXPECT_EQ(Text(modem.Receive(0, "AT&FE0&D0&W\r", 2400)), "\r\nOK\r\n");
  ModemProfile expected;
  expected.echo = false;
  expected.amp_d = 0;
  expected.rate = 2400;
  EXPECT_EQ(modem.Stored(), expected);
  EXPECT_TRUE(modem.TakeStoredChanged());
  // Asking clears the flag, so one store is reported once.
  EXPECT_FALSE(modem.TakeStoredChanged());
  // Later changes stay out of the stored profile.
  modem.Receive(0, "ATS0=9\r", 2400);
  EXPECT_EQ(modem.Stored(), expected);
}

// A CR is what completes a command line, so noise without one cannot be taken for an answer or a
// command. All 256 byte values are tried because each must map to something other than CR and LF.
TEST(ModemModel, GarbledBytesNeverFormALine) {
  std::string all;
  // The counter is an int because an unsigned char would wrap to 0 before reaching 256 and the
  // loop would not end.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(GarbledAt(all, 9600, 9600), all);
  const std::string garbled = GarbledAt(all, 9600, 19200);
  EXPECT_EQ(garbled.size(), all.size());
  EXPECT_EQ(garbled.find_first_of("\r\n"), std::string::npos);
}

// One fault each, on a modem with echo off so that answers stand alone.
TEST(ModemModelFaults, ChangeTheAnswers) {
  using NoSim = ModemFaults::NoSim;
  using AmpS = ModemFaults::AmpS;
  // The order within an exchange matters. In the first row the ATs numbered one and three are
  // silent; ATE0 is not counted, otherwise the last AT would be the fifth and silent as well. The
  // S0 rows read the value back because the answer to the set command does not tell whether it was
  // applied.
  const struct {
    const char* name;
    void (*set)(ModemFaults&);
    std::vector<std::pair<const char*, const char*>> exchange;
  } cases[] = {
      {"every second AT",
       [](ModemFaults& f) { f.every_second_at = true; },
       {{"AT\r", ""}, {"AT\r", "\r\nOK\r\n"}, {"AT\r", ""},
        {"ATE0\r", "\r\nOK\r\n"}, {"AT\r", "\r\nOK\r\n"}}},
      {"no SIM, S0 set OK",
       [](ModemFaults& f) { f.no_sim = NoSim::kSetOk; },
       {{"ATS0=1\r", "\r\nOK\r\n"}, {"ATS0?\r", "\r\n000\r\n\r\nOK\r\n"}}},
      {"no SIM, S0 set refused",
       [](ModemFaults& f) { f.no_sim = NoSim::kSetError; },
       {{"ATS0=1\r", "\r\nERROR\r\n"}, {"ATS0?\r", "\r\n000\r\n\r\nOK\r\n"}}},
      {"&S unsupported",
       [](ModemFaults& f) { f.amp_s = AmpS::kError; },
       {{"AT&S0\r", "\r\nERROR\r\n"}, {"AT&D0\r", "\r\nOK\r\n"}}},
      {"&S answered in lower case",
       [](ModemFaults& f) { f.amp_s = AmpS::kLowercaseOk; },
       {{"AT&S0\r", "\r\nok\r\n"}, {"AT&D0\r", "\r\nOK\r\n"}}},
      {"S0 set unanswered but applied",
       [](ModemFaults& f) { f.s0_set_unanswered = true; },
       {{"ATS0=1\r", ""}, {"ATS0?\r", "\r\n001\r\n\r\nOK\r\n"}}},
      {"rate command refused",
       [](ModemFaults& f) { f.refuse_ipr = true; },
       {{"AT+IPR=2400\r", "\r\nERROR\r\n"}, {"AT+IPR?\r", "\r\n+IPR: 9600\r\n\r\nOK\r\n"}}},
      {"silent from a command on",
       [](ModemFaults& f) { f.silent_at = "AT&D0"; },
       {{"AT\r", "\r\nOK\r\n"}, {"AT&D0\r", ""}, {"AT\r", ""}}},
      {"command matched without case and spaces",
       [](ModemFaults& f) { f.silent_at = "at&d 0"; },
       {{"AT & D0\r", ""}, {"AT\r", ""}}},
  };
  // Faults start from their defaults for each row, but one modem serves the whole exchange, since
  // several faults depend on what came before.
  for (const auto& c : cases) {
    ModemFaults faults;
    c.set(faults);
    CModemModel modem(EchoOff(), faults);
    for (const auto& [in, out] : c.exchange)
      EXPECT_EQ(Text(modem.Receive(0, in, 9600)), out) << c.name << ": " << in;
  }
}

// Echo and answer are separate emissions so that each can have its own delay.
TEST(ModemModelFaults, DelayHoldsBackAnswersButNotTheEcho) {
  ModemFaults faults;
  faults.delay_ms = 700;
  CModemModel modem(ModemProfile{}, faults);
  const auto out = modem.Receive(0, "AT\r", 9600);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].bytes, "AT\r");
  EXPECT_EQ(out[0].delay_ms, 0u);
  EXPECT_EQ(out[1].bytes, "\r\nOK\r\n");
  EXPECT_EQ(out[1].delay_ms, 700u);
}

// Unlike silent_at, this fault hits only the named command: the plain AT afterwards is answered as
// usual.
TEST(ModemModelFaults, NoiseReplacesTheAnswerWithoutCrLf) {
  ModemFaults faults;
  faults.noise_at = "AT&W";
  faults.noise_bytes = 200;
  faults.noise_gap_ms = 3;
  CModemModel modem(EchoOff(), faults);
  const auto out = modem.Receive(0, "AT&W\r", 9600);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes.size(), 200u);
  EXPECT_EQ(out[0].bytes.find_first_of("\r\n"), std::string::npos);
  // The gap is passed on in the emission, and the 200 bytes stay together in one.
  EXPECT_EQ(out[0].gap_ms, 3u);
  EXPECT_FALSE(modem.TakeStoredChanged()) << "the noisy command was carried out";
  EXPECT_EQ(Text(modem.Receive(0, "AT\r", 9600)), "\r\nOK\r\n");
}

TEST(ModemModelFaults, HangUpEndsAllOutput) {
  ModemFaults faults;
  faults.hangup_at = "AT&W";
  faults.ring_every_ms = 100;
  CModemModel modem(ModemProfile{}, faults);
  EXPECT_EQ(Text(modem.Receive(0, "AT&W\r", 9600)), "AT&W\r");  // echo only
  EXPECT_TRUE(modem.HungUp());
  EXPECT_TRUE(modem.Receive(0, "AT\r", 9600).empty());
  // With a ring every 100 ms this span would hold ten of them, so the empty result shows that the
  // hang-up stops rings as well as answers.
  EXPECT_TRUE(modem.Unsolicited(0, 1000).empty());
  EXPECT_EQ(modem.NextUnsolicited(0), kNever);
}

TEST(ModemModelFaults, RingsAtEachMultipleAtTheRateOfTheirTime) {
  ModemFaults faults;
  faults.ring_every_ms = 1000;
  CModemModel modem(EchoOff(), faults);
  EXPECT_EQ(modem.NextUnsolicited(0), 1000u);
  EXPECT_EQ(modem.NextUnsolicited(1000), 2000u);
  // The span leaves out its start and includes its end: the multiple at 0 is not reported here,
  // while the one at 3000 is below.
  EXPECT_TRUE(modem.Unsolicited(0, 999).empty());

  modem.Receive(1500, "AT+IPR=2400\r", 9600);  // switches at 1500
  // The rings are asked for after the switch, yet the one at 1000 still has the old rate: each
  // takes the rate the line had at its own time.
  const auto rings = modem.Unsolicited(999, 3000);
  ASSERT_EQ(rings.size(), 3u);
  EXPECT_EQ(rings[0].at, 1000u);
  EXPECT_EQ(rings[0].bytes, "\r\nRING\r\n");
  EXPECT_EQ(rings[0].rate, 9600u);
  EXPECT_EQ(rings[1].at, 2000u);
  EXPECT_EQ(rings[1].rate, 2400u);
  EXPECT_EQ(rings[2].at, 3000u);

  modem.Receive(3100, "ATV0\r", 2400);
  // After V0 a ring is a numeric code too. The at() call throws on an empty result, so a missing
  // ring fails the test instead of reading past the end.
  EXPECT_EQ(modem.Unsolicited(3100, 4000).at(0).bytes, "2\r");
}

}  // namespace

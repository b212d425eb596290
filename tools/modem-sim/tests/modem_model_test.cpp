// The modem model: answers, echo, rate switching, the stored profile and
// each fault, driven directly with bytes and times.
#include "modem_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace velmo::sim;

// Everything the call sends, in order, whatever its delays.
std::string Text(const std::vector<Emission>& out) {
  std::string text;
  for (const Emission& e : out) text += e.bytes;
  return text;
}

ModemProfile EchoOff() {
  ModemProfile p;
  p.echo = false;
  return p;
}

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
      {"AT+CGATT?\r", "AT+CGATT?\r\r\nERROR\r\n"},
      {"AT+CSQ=?\r", "AT+CSQ=?\r\r\nERROR\r\n"},
      {"AT+CGSN?\r", "AT+CGSN?\r\r\nERROR\r\n"},
      {"AT+CPIN\r", "AT+CPIN\r\r\nERROR\r\n"},
  };
  // Each line goes to a new modem with the factory profile: echo on, 9600. The echo returns the
  // raw bytes while the command comes from the edited line: in "AX\bT\r" the backspace removes the
  // X and leaves AT, yet all five bytes are echoed.
  for (const auto& c : cases) {
    CModemModel modem;
    EXPECT_EQ(Text(modem.Receive(0, c.in, 9600)), c.out) << c.in;
  }
}

TEST(ModemModel, TooLongALineIsAnError) {
  CModemModel modem(EchoOff());
  // "AT" and kMaxLine - 2 letters fill the line to exactly kMaxLine. The "0" sent after them is
  // one character too many, and the whole line gets a single ERROR.
  const std::string at_limit = "AT" + std::string(CModemModel::kMaxLine - 2, 'E');
  EXPECT_EQ(Text(modem.Receive(0, at_limit + "0\r", 9600)), "\r\nERROR\r\n");
  // The next line starts afresh.
  EXPECT_EQ(Text(modem.Receive(0, "AT\r", 9600)), "\r\nOK\r\n");
}

TEST(ModemModel, LinesMayArriveInPiecesAndSeveralAtOnce) {
  CModemModel modem(EchoOff());
  EXPECT_EQ(Text(modem.Receive(0, "A", 9600)), "");
  EXPECT_EQ(Text(modem.Receive(5, "T&D", 9600)), "");
  // Nothing is answered until a CR comes. This piece ends the line begun at 0, AT&D0, and brings a
  // second one whole, so one call returns both answers in order.
  EXPECT_EQ(Text(modem.Receive(9, "0\rATS0?\r", 9600)),
            "\r\nOK\r\n\r\n000\r\n\r\nOK\r\n");
  EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"AT&D0", "ATS0?"}));
}

TEST(ModemModel, SeveralCommandsOnOneLine) {
  CModemModel modem;
  // The echo was still on when the line came, so all of it is echoed although E0 is its first
  // command. The four commands share one OK.
  EXPECT_EQ(Text(modem.Receive(0, "ATE0S0=1&D0&S1\r", 9600)),
            "ATE0S0=1&D0&S1\r\r\nOK\r\n");
  EXPECT_FALSE(modem.Active().echo);
  EXPECT_EQ(modem.Active().s0, 1u);
  EXPECT_EQ(modem.Active().amp_d, 0u);
  EXPECT_EQ(modem.Active().amp_s, 1u);
  EXPECT_EQ(Text(modem.Receive(0, "ATS0=7S0?\r", 9600)),
            "\r\n007\r\n\r\nOK\r\n");
  // The semicolon ends the extended command so that &W can follow. Commands run from left to
  // right, so &W already stores the 19200 set before it.
  EXPECT_EQ(Text(modem.Receive(0, "AT+IPR=19200;&W\r", 9600)), "\r\nOK\r\n");
  EXPECT_EQ(modem.Stored().rate, 19200u);
}

TEST(ModemModel, EchoFollowsE0AndComesBackWithTheFactoryProfile) {
  CModemModel modem;
  EXPECT_EQ(Text(modem.Receive(0, "ATE0\r", 9600)), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(Text(modem.Receive(0, "ATS0=3\r", 9600)), "\r\nOK\r\n");
  EXPECT_EQ(Text(modem.Receive(0, "AT+IPR=19200\r", 9600)), "\r\nOK\r\n");
  // From here on the bytes must be sent at 19200, or the modem would not hear them. This line is
  // not echoed because the echo was off when it arrived; the AT below is the first one echoed
  // again.
  EXPECT_EQ(Text(modem.Receive(0, "AT&F\r", 19200)), "\r\nOK\r\n");
  ModemProfile factory;
  factory.rate = 19200;  // the line rate survives AT&F
  EXPECT_EQ(modem.Active(), factory);
  EXPECT_EQ(Text(modem.Receive(0, "AT\r", 19200)), "AT\r\r\nOK\r\n");
}

TEST(ModemModel, NumericResultCodesWithoutVerbose) {
  CModemModel modem(EchoOff());
  // The new format already holds for the command that sets it: ATV0 answers 0, and ATV1 below
  // answers OK in words. An information line loses the CR LF before it but keeps the one after.
  EXPECT_EQ(Text(modem.Receive(0, "ATV0\r", 9600)), "0\r");
  EXPECT_EQ(Text(modem.Receive(0, "ATS0?\r", 9600)), "000\r\n0\r");
  EXPECT_EQ(Text(modem.Receive(0, "ATX\r", 9600)), "4\r");
  EXPECT_EQ(Text(modem.Receive(0, "ATV1\r", 9600)), "\r\nOK\r\n");
}

TEST(ModemModel, IsDeafToBytesAtAnotherRate) {
  CModemModel modem;
  EXPECT_TRUE(modem.Receive(0, "AT\r", 19200).empty());
  // Half a line at the wrong rate does not join the next one.
  EXPECT_TRUE(modem.Receive(0, "AT", 19200).empty());
  // Only this CR is heard. Had the AT sent at 19200 been kept, the CR would have completed a
  // command and an OK would follow the echo.
  EXPECT_EQ(Text(modem.Receive(0, "\r", 9600)), "\r");
  EXPECT_TRUE(modem.Commands().empty());
}

TEST(ModemModel, RateCommandIsAnsweredAtTheOldRateThenSwitches) {
  ModemFaults faults;
  faults.delay_ms = 40;
  CModemModel modem(EchoOff(), faults);
  const auto out = modem.Receive(100, "AT+IPR=115200\r", 9600);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, "\r\nOK\r\n");
  EXPECT_EQ(out[0].rate, 9600u);
  EXPECT_EQ(out[0].delay_ms, 40u);
  // The line came at 100 and its answer is held for 40 ms, so it goes out at 140. The rate changes
  // at that moment and not before, so that the OK still belongs to the old rate. Active() takes no
  // time and shows the new rate at once.
  EXPECT_EQ(modem.RateAt(139), 9600u);
  EXPECT_EQ(modem.RateAt(140), 115200u);
  EXPECT_EQ(modem.Active().rate, 115200u);
  EXPECT_EQ(modem.Stored().rate, 9600u);  // until AT&W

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
  CModemModel modem(stored);
  EXPECT_TRUE(modem.Receive(0, "AT\r", 9600).empty());
  EXPECT_EQ(Text(modem.Receive(0, "ATS0?\r", 2400)), "\r\n001\r\n\r\nOK\r\n");
  EXPECT_FALSE(modem.TakeStoredChanged());

  // &F puts S0 back from 1 to 0 and turns the echo on, but leaves the rate at 2400. E0 and &D0
  // then change two settings, and &W stores the result, which is why expected starts from the
  // defaults.
  EXPECT_EQ(Text(modem.Receive(0, "AT&FE0&D0&W\r", 2400)), "\r\nOK\r\n");
  ModemProfile expected;
  expected.echo = false;
  expected.amp_d = 0;
  expected.rate = 2400;
  EXPECT_EQ(modem.Stored(), expected);
  // Asking clears the flag, so one &W is reported once. Loading the profile at power-on did not
  // raise it.
  EXPECT_TRUE(modem.TakeStoredChanged());
  EXPECT_FALSE(modem.TakeStoredChanged());
  // Later changes stay out of the stored profile.
  modem.Receive(0, "ATS0=9\r", 2400);
  EXPECT_EQ(modem.Stored(), expected);
}

TEST(ModemModel, GarbledBytesNeverFormALine) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(GarbledAt(all, 9600, 9600), all);
  // The number of bytes stays the same, but none may turn into CR or LF; otherwise a listener at
  // the wrong rate could see the end of a line that nobody sent.
  const std::string garbled = GarbledAt(all, 9600, 19200);
  EXPECT_EQ(garbled.size(), all.size());
  EXPECT_EQ(garbled.find_first_of("\r\n"), std::string::npos);
}

// One fault each, on a modem with echo off so that answers stand alone.
TEST(ModemModelFaults, ChangeTheAnswers) {
  using NoSim = ModemFaults::NoSim;
  using AmpS = ModemFaults::AmpS;
  // In the first case only the plain ATs count: the first and third go unanswered, ATE0 is
  // answered without being counted, and so the fourth AT gets its OK. In both no-SIM cases S0
  // stays 000, whether the set was answered OK or ERROR.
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
  // Each case has a new modem with one fault, but its exchanges share that modem, since some
  // faults depend on what came before, such as the silence that lasts from AT&D0 on.
  for (const auto& c : cases) {
    ModemFaults faults;
    c.set(faults);
    CModemModel modem(EchoOff(), faults);
    for (const auto& [in, out] : c.exchange)
      EXPECT_EQ(Text(modem.Receive(0, in, 9600)), out) << c.name << ": " << in;
  }
}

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
  EXPECT_EQ(out[0].gap_ms, 3u);
  // The noise takes the place of the command's effect as well as its answer, so &W stores nothing.
  // The fault ends with that line, as the next AT shows.
  EXPECT_FALSE(modem.TakeStoredChanged()) << "the noisy command was carried out";
  EXPECT_EQ(Text(modem.Receive(0, "AT\r", 9600)), "\r\nOK\r\n");
}

TEST(ModemModelFaults, HangUpEndsAllOutput) {
  ModemFaults faults;
  faults.hangup_at = "AT&W";
  faults.ring_every_ms = 100;
  CModemModel modem(ModemProfile{}, faults);
  // The echo goes out before the command is acted on, so it is still seen. After that neither
  // commands nor the rings due every 100 ms give any output.
  EXPECT_EQ(Text(modem.Receive(0, "AT&W\r", 9600)), "AT&W\r");  // echo only
  EXPECT_TRUE(modem.HungUp());
  EXPECT_TRUE(modem.Receive(0, "AT\r", 9600).empty());
  EXPECT_TRUE(modem.Unsolicited(0, 1000).empty());
  EXPECT_EQ(modem.NextUnsolicited(0), kNever);
}

TEST(ModemModelFaults, RingsAtEachMultipleAtTheRateOfTheirTime) {
  ModemFaults faults;
  faults.ring_every_ms = 1000;
  CModemModel modem(EchoOff(), faults);
  EXPECT_EQ(modem.NextUnsolicited(0), 1000u);
  // The time given is itself left out: from 1000 the next ring is at 2000. Unsolicited likewise
  // leaves out the start of its range and includes the end, so 999 to 3000 gives 1000, 2000 and
  // 3000, and adjoining ranges neither lose nor repeat a ring.
  EXPECT_EQ(modem.NextUnsolicited(1000), 2000u);
  EXPECT_TRUE(modem.Unsolicited(0, 999).empty());

  modem.Receive(1500, "AT+IPR=2400\r", 9600);  // switches at 1500
  // These rings are fetched after the switch, yet the one at 1000 must still carry 9600, so the
  // modem has to remember which rate held at which time.
  const auto rings = modem.Unsolicited(999, 3000);
  ASSERT_EQ(rings.size(), 3u);
  EXPECT_EQ(rings[0].at, 1000u);
  EXPECT_EQ(rings[0].bytes, "\r\nRING\r\n");
  EXPECT_EQ(rings[0].rate, 9600u);
  EXPECT_EQ(rings[1].at, 2000u);
  EXPECT_EQ(rings[1].rate, 2400u);
  EXPECT_EQ(rings[2].at, 3000u);

  // V0 changes rings as well as answers: 2 is the numeric code for RING.
  modem.Receive(3100, "ATV0\r", 2400);
  EXPECT_EQ(modem.Unsolicited(3100, 4000).at(0).bytes, "2\r");
}

// The identity and status queries, as the modem's surroundings are set.
TEST(ModemModelStatus, QueriesAnswerWhatTheStatusSays) {
  using Sim = ModemStatus::Sim;
  using Style = ModemStatus::CmeStyle;
  const struct {
    const char* name;
    void (*set)(ModemStatus&);
    std::vector<std::pair<const char*, const char*>> exchange;
  } cases[] = {
      {"defaults",
       [](ModemStatus&) {},
       {{"AT+CGMI\r", "\r\nVelmo Sim\r\n\r\nOK\r\n"},
        {"AT+CGMM\r", "\r\nVSM-900\r\n\r\nOK\r\n"},
        {"AT+CGMR\r", "\r\nVSM900R01A01\r\n\r\nOK\r\n"},
        {"AT+CGSN\r", "\r\n490154203237518\r\n\r\nOK\r\n"},
        {"AT+CPIN?\r", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
        {"AT+CSQ\r", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"},
        {"AT+CREG?\r", "\r\n+CREG: 0,1\r\n\r\nOK\r\n"},
        {"ATI\r",
         "\r\nVelmo Sim\r\n\r\nVSM-900\r\n\r\nRevision: VSM900R01A01\r\n"
         "\r\nOK\r\n"},
        {"AT&V\r",
         "\r\nACTIVE PROFILE:\r\n\r\nE0 V1 &D2 &S0 S0:000 +IPR:9600 +CBST:7,0,1 +CSNS:0 +IFC:2,2 +ICF:3,3\r\n"
         "\r\nSTORED PROFILE 0:\r\n\r\nE0 V1 &D2 &S0 S0:000 +IPR:9600 +CBST:7,0,1 +CSNS:0 +IFC:2,2 +ICF:3,3\r\n"
         "\r\nOK\r\n"}}},
      {"strings and signal as given",
       [](ModemStatus& s) {
         s.manufacturer = "Quectel";
         // The last digit is one higher than in the default IMEI, so the check digit no longer
         // fits. It is answered all the same: the model repeats the string it was given.
         s.imei = "490154203237519";
         s.rssi = 99;
         s.ber = 0;
         s.creg = 5;
       },
       {{"AT+CGMI\r", "\r\nQuectel\r\n\r\nOK\r\n"},
        {"AT+CGSN\r", "\r\n490154203237519\r\n\r\nOK\r\n"},
        {"AT+CSQ\r", "\r\n+CSQ: 99,0\r\n\r\nOK\r\n"},
        {"AT+CREG?\r", "\r\n+CREG: 0,5\r\n\r\nOK\r\n"}}},
      {"prefixed and padded",
       [](ModemStatus& s) {
         // This setting puts the command's name before the value, quotes strings and pads the
         // signal numbers to three digits: 7 becomes 007 and 99 becomes 099.
         s.prefixed = true;
         s.rssi = 7;
       },
       {{"AT+CGSN\r", "\r\n+CGSN: \"490154203237518\"\r\n\r\nOK\r\n"},
        {"AT+CGMI\r", "\r\n+CGMI: \"Velmo Sim\"\r\n\r\nOK\r\n"},
        {"AT+CSQ\r", "\r\n+CSQ: 007,099\r\n\r\nOK\r\n"}}},
      {"PIN wanted: not registered unless told",
       [](ModemStatus& s) { s.sim = Sim::kPin; },
       {{"AT+CPIN?\r", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"},
        {"AT+CREG?\r", "\r\n+CREG: 0,0\r\n\r\nOK\r\n"}}},
      {"PUK wanted",
       [](ModemStatus& s) { s.sim = Sim::kPuk; },
       {{"AT+CPIN?\r", "\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n"}}},
      {"no card, numeric error",
       [](ModemStatus& s) { s.sim = Sim::kAbsent; },
       {{"AT+CPIN?\r", "\r\n+CME ERROR: 10\r\n"},
        {"AT+CGSN\r", "\r\n490154203237518\r\n\r\nOK\r\n"},
        {"AT+CREG?\r", "\r\n+CREG: 0,0\r\n\r\nOK\r\n"}}},
      {"no card, verbose error",
       [](ModemStatus& s) {
         s.sim = Sim::kAbsent;
         s.cme_style = Style::kVerbose;
       },
       {{"AT+CPIN?\r", "\r\n+CME ERROR: SIM not inserted\r\n"}}},
      {"no card, plain error",
       [](ModemStatus& s) {
         s.sim = Sim::kAbsent;
         s.cme_style = Style::kPlain;
       },
       {{"AT+CPIN?\r", "\r\nERROR\r\n"}}},
  };
  // The status starts from its defaults each time, and set changes only what the case names. The
  // PIN and no-card cases leave creg alone, yet +CREG? answers 0 there instead of the 1 of a ready
  // card.
  for (const auto& c : cases) {
    ModemStatus status;
    c.set(status);
    CModemModel modem(EchoOff(), ModemFaults{}, status);
    for (const auto& [in, out] : c.exchange)
      EXPECT_EQ(Text(modem.Receive(0, in, 9600)), out) << c.name << ": " << in;
  }
}

TEST(ModemModelStatus, QueriesLeaveBothProfilesAlone) {
  ModemProfile stored;
  stored.s0 = 1;
  // The queries below go out at 19200 to match. At another rate the modem would be deaf, and the
  // profiles would stay the same without any query having run.
  stored.rate = 19200;
  CModemModel modem(stored);
  for (const char* q : {"AT+CGMI\r", "AT+CGMM\r", "AT+CGMR\r", "AT+CGSN\r",
                        "AT+CPIN?\r", "AT+CSQ\r", "AT+CREG?\r", "AT&V\r",
                        "ATI\r", "AT+IPR?\r", "ATS0?\r", "AT\r"})
    modem.Receive(0, q, 19200);
  EXPECT_FALSE(modem.TakeStoredChanged());
  EXPECT_EQ(modem.Stored(), stored);
  EXPECT_EQ(modem.Active(), stored);
  // &V shows the stored profile beside the active one.
  modem.Receive(0, "ATE0S0=0\r", 19200);
  // Without &W the line before changed only the active profile, so the two parts differ: E0 and
  // S0:000 in use, E1 and S0:001 stored.
  EXPECT_EQ(Text(modem.Receive(0, "AT&V\r", 19200)),
            "\r\nACTIVE PROFILE:\r\n\r\nE0 V1 &D2 &S0 S0:000 +IPR:19200 +CBST:7,0,1 +CSNS:0 +IFC:2,2 +ICF:3,3\r\n"
            "\r\nSTORED PROFILE 0:\r\n\r\nE1 V1 &D2 &S0 S0:001 +IPR:19200 +CBST:7,0,1 +CSNS:0 +IFC:2,2 +ICF:3,3\r\n"
            "\r\nOK\r\n");
}

TEST(ModemModelFaults, QueryErrorRefusesTheQueriesButNotTheRun) {
  ModemFaults faults;
  faults.query_error = true;
  CModemModel modem(EchoOff(), faults);
  for (const char* q : {"AT+CGMI\r", "AT+CGMM\r", "AT+CGMR\r", "AT+CGSN\r",
                        "AT+CPIN?\r", "AT+CSQ\r", "AT+CREG?\r", "AT&V\r",
                        "ATI\r"})
    EXPECT_EQ(Text(modem.Receive(0, q, 9600)), "\r\nERROR\r\n") << q;
  // Reading S0 and the rate still works, and so does &W: the fault covers only the identity and
  // status queries and &V.
  EXPECT_EQ(Text(modem.Receive(0, "ATS0?\r", 9600)), "\r\n000\r\n\r\nOK\r\n");
  EXPECT_EQ(Text(modem.Receive(0, "AT+IPR?\r", 9600)),
            "\r\n+IPR: 9600\r\n\r\nOK\r\n");
  EXPECT_EQ(Text(modem.Receive(0, "AT&W\r", 9600)), "\r\nOK\r\n");
}

TEST(ModemModelFaults, LateFinalHoldsBackOnlyAResultAfterInformation) {
  ModemFaults faults;
  faults.late_final_ms = 1500;
  faults.delay_ms = 20;
  CModemModel modem(EchoOff(), faults);
  const auto info = modem.Receive(0, "ATS0?\r", 9600);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].bytes, "\r\n000\r\n");
  EXPECT_EQ(info[0].delay_ms, 20u);
  EXPECT_EQ(info[1].bytes, "\r\nOK\r\n");
  // 1520 is the usual delay of 20 plus the extra 1500. Only the result code waits, so a reader
  // gets the information line at 20 and then a long gap before OK.
  EXPECT_EQ(info[1].delay_ms, 1520u);
  // A bare result code and an error are not late.
  const auto bare = modem.Receive(0, "AT\r", 9600);
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].delay_ms, 20u);
  const auto error = modem.Receive(0, "ATX\r", 9600);
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0].delay_ms, 20u);
}

TEST(ModemModelFaults, RingBeforeComesJustAheadOfThatCommandsAnswer) {
  ModemFaults faults;
  // Case and spaces do not matter in the match, so "AT + CSQ" below fits too. The ring comes each
  // time, not just once, and falls between the echo and the answer.
  faults.ring_before = "at+csq";
  CModemModel modem(ModemProfile{}, faults);
  EXPECT_EQ(Text(modem.Receive(0, "AT+CSQ\r", 9600)),
            "AT+CSQ\r\r\nRING\r\n\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
  EXPECT_EQ(Text(modem.Receive(0, "AT\r", 9600)), "AT\r\r\nOK\r\n");
  EXPECT_EQ(Text(modem.Receive(0, "AT + CSQ\r", 9600)),
            "AT + CSQ\r\r\nRING\r\n\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
}

TEST(ModemModelFaults, DripSendsOnlyNoiseWithoutALineStart) {
  ModemFaults faults;
  faults.drip_ms = 7;
  faults.ring_every_ms = 100;  // a dripping device does not ring either
  CModemModel modem(ModemProfile{}, faults);
  EXPECT_TRUE(modem.Receive(0, "AT\r", 9600).empty());  // not even echo
  EXPECT_TRUE(modem.Commands().empty());
  EXPECT_EQ(modem.NextUnsolicited(0), 7u);
  EXPECT_EQ(modem.NextUnsolicited(7), 14u);
  // One byte is due every 7 ms, so 70000 ms hold 10000 of them, the first at 7 and the last at
  // 70000.
  const auto drips = modem.Unsolicited(0, 70000);
  ASSERT_EQ(drips.size(), 10000u);
  std::string all;
  for (std::size_t k = 0; k < drips.size(); ++k) {
    ASSERT_EQ(drips[k].at, 7 * (k + 1));
    ASSERT_EQ(drips[k].bytes.size(), 1u);
    ASSERT_EQ(drips[k].rate, 9600u);
    all += drips[k].bytes;
  }
  EXPECT_EQ(all.find("\r\n"), std::string::npos);
  // Noise, not one byte over and over; CR and LF themselves do come.
  EXPECT_NE(all.find('\r'), std::string::npos);
  EXPECT_NE(all.find('\n'), std::string::npos);
  // Spread evenly over 256 values, 10000 bytes would give about 39 of each, so 200 leaves room for
  // chance but still catches a byte sent over and over.
  EXPECT_LT(std::count(all.begin(), all.end(), all[0]), 200);
  // The same bytes whenever asked.
  EXPECT_EQ(modem.Unsolicited(6, 7).at(0).bytes, all.substr(0, 1));
}

TEST(ModemModelFaults, XoffNoiseTurnsLineEndsIntoXoff) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(GarbledAt(all, 9600, 9600, true), all);
  const std::string garbled = GarbledAt(all, 9600, 19200, true);
  ASSERT_EQ(garbled.size(), all.size());
  EXPECT_EQ(garbled.find_first_of("\r\n"), std::string::npos);
  // The string all holds each byte value at its own index, so these are the places of CR and LF.
  // Both become 0x13, XOFF, which tells a sender using software flow control to stop. The count of
  // 2 below means that no other value turns into it, not even 0x13 itself.
  EXPECT_EQ(garbled[0x0D], '\x13');
  EXPECT_EQ(garbled[0x0A], '\x13');
  EXPECT_EQ(std::count(garbled.begin(), garbled.end(), '\x13'), 2);

  ModemFaults faults;
  faults.xoff_noise = true;
  const CModemModel modem(ModemProfile{}, faults);
  // The four line-end bytes become XOFF, while O and K, 0x4F and 0x4B, get their top bit set: 0xCF
  // and 0xCB. Without the fault, in the check below, CR and LF go the same way, to 0x8D and 0x8A.
  EXPECT_EQ(modem.Garbled("\r\nOK\r\n", 9600, 2400),
            "\x13\x13\xCF\xCB\x13\x13");
  EXPECT_EQ(CModemModel().Garbled("\r\nOK\r\n", 9600, 2400),
            "\x8D\x8A\xCF\xCB\x8D\x8A");
}

}  // namespace

namespace {

// The Luhn check, counted from the right: every second digit, starting beside the check digit, is
// doubled and loses 9 if it passes 9, and the sum must be a multiple of 10. For 490154203237518
// the 7 becomes 14 and then 5, the first 9 becomes 18 and then 9, and the sum is 60, so it passes.
// The string must hold decimal digits only.
bool PassesLuhn(const std::string& digits) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    unsigned d = static_cast<unsigned>(digits[digits.size() - 1 - i] - '0');
    if (i % 2 == 1) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  return sum % 10 == 0;
}

TEST(ModemModel, AnImeiThatChangesReadsAnotherRealImeiEachTime) {
  velmo::sim::ModemFaults faults;
  faults.imei_changes = true;
  velmo::sim::ModemProfile p;
  p.echo = false;
  velmo::sim::CModemModel modem(p, faults);
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string text;
    for (const auto& e : modem.Receive(i * 100, "AT+CGSN\r", 9600)) text += e.bytes;
    // CR LF, 15 digits, CR LF and the six characters of the OK make 25. The length is checked
    // first because the IMEI is then cut out by position.
    ASSERT_EQ(text.size(), 2 + 15 + 2 + 6u) << text;
    const std::string imei = text.substr(2, 15);
    // The first eight digits, which give the type of the device, stay the same. What varies is the
    // serial number after them, and the check digit has to be worked out anew for each one.
    EXPECT_EQ(imei.substr(0, 8), "49015420");
    EXPECT_TRUE(PassesLuhn(imei)) << imei;
    seen.insert(imei);
  }
  // A set drops duplicates, so 20 entries from 20 queries mean that no IMEI came twice.
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace

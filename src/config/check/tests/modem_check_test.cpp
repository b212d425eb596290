// The modem check over a connection to the simulated modem, on the virtual
// clock: what is read, what is sent (queries only), and how long it takes.
#include "config/check/modem_check.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/check/check_format.h"
#include "config/modem_config.h"
#include "scripted_modem.h"
#include "serial/com_port.h"

namespace {

using namespace velmo::config::check;
using velmo::sim::ModemFaults;
using velmo::sim::ModemProfile;
using velmo::sim::ModemStatus;

// Runs CheckModem and InspectSettings against a scripted modem and compares the readings, the
// formatted lines, the commands the modem received and the virtual time spent. Each test builds
// its own line, modem and port, mostly through Bench, so nothing carries over between tests;
// within a test, clock and command log run on from one call to the next. Exact times show whether
// a time-out was waited out. This list must keep the order in which CheckModem asks, since whole
// command logs, and leading parts of the list, are compared with it.
const std::vector<std::string> kCheckCommands = {
    "AT+CGMI", "AT+CGMM", "AT+CGMR", "AT+CGSN", "AT+CPIN?", "AT+CSQ", "AT+CREG?"};

// A modem as the run leaves it: echo off, profile stored at 9600.
struct Bench {
  explicit Bench(const ModemStatus& status = {}, const ModemFaults& faults = {},
                 bool echo = false, const velmo::sim::ModemTraits& traits = {})
      : modem(line, Profile(echo), faults, status, traits), port(1, 9600, line) {
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(port.Open());
  }
  // Static because the constructor calls it while the members are still being built, and because
  // one test needs the profile without a Bench. The s0 of 1 is what later shows up as "S0:001" and
  // as one ring before answering.
  static ModemProfile Profile(bool echo) {
    ModemProfile p;
    p.echo = echo;
    p.s0 = 1;
    return p;
  }
  // The order of these members matters: they are initialised as declared, and both the modem and
  // the port are built on line, so line has to come first. The modem is also in place before the
  // constructor's body opens the port.
  CScriptedSerial line;
  velmo::sim::CScriptedModem modem;
  CComPort port;
};

// What the check shows of the simulated modem as it comes.
std::vector<std::string> ReadyModemLines() {
  // The lines belong to rssi 20, which gives -113 + 2 * 20 = -73 dBm. Other tests pick lines by
  // position, 3 for the IMEI and 5 for the signal, so a new line near the top would shift them.
  return {"manufacturer: Velmo Sim",
          "model: VSM-900",
          "revision: VSM900R01A01",
          "IMEI: 490154203237518",
          "SIM card: ready",
          "signal: -73 dBm (rssi 20), excellent",
          std::string("signal scale: ") + kSignalScale,
          "network: registered, home network",
          "verdict: ready to be called"};
}

// The baseline: no reading gives Judge an obstacle, and home registration turns the result into
// kReady instead of kUnknown. Seven queries with a pause of 50 ms each make 350 ms, so a second
// attempt or a time-out waited out would show in the clock.
TEST(ModemCheck, ReadyModem) {
  Bench b;
  const CheckResult r = CheckModem(b.port);
  EXPECT_EQ(r.manufacturer, "Velmo Sim");
  EXPECT_EQ(r.model, "VSM-900");
  EXPECT_EQ(r.revision, "VSM900R01A01");
  EXPECT_EQ(r.imei, "490154203237518");
  EXPECT_TRUE(r.imei_valid);
  EXPECT_EQ(r.sim, SimState::kReady);
  EXPECT_EQ(r.rssi, 20);
  EXPECT_EQ(r.signal_dbm, -73);
  EXPECT_EQ(r.signal, SignalQuality::kExcellent);
  EXPECT_EQ(r.registration, Registration::kHome);
  EXPECT_EQ(r.verdict, Verdict::kReady);
  EXPECT_EQ(r.verdict_text, "ready to be called");
  EXPECT_EQ(ShortVerdict(r), "ready");
  // Each query once, nothing else; the stored profile untouched.
  EXPECT_EQ(b.modem.Model().Commands(), kCheckCommands);
  // The command log alone could not show a change to the stored profile, so the model is asked as
  // well.
  EXPECT_FALSE(b.modem.Model().TakeStoredChanged());
  // 50 ms before each write, answers at once.
  EXPECT_EQ(b.line.Now(), 7 * CComPort::kSendPauseMs);

  EXPECT_EQ(FormatCheck(r), ReadyModemLines());
}

TEST(ModemCheck, EchoOnPrefixedAnswersAndRingsBetween) {
  ModemStatus status;
  status.prefixed = true;
  // The last digit is 9 instead of 8, which moves the Luhn sum from 60 to 61. The digits are still
  // reported, and the verdict stays ready because Judge looks only at SIM, registration and
  // signal.
  status.imei = "490154203237519";
  status.rssi = 12;
  ModemFaults faults;
  // ReadAnswer keeps unsolicited lines but does not let them start the answer, so a RING neither
  // ends the wait for the +CPIN line nor starts the bound for the rest. ReadSim then has to pass
  // over it.
  faults.ring_before = "AT+CPIN?";
  faults.ring_every_ms = 130;
  Bench b(status, faults, /*echo=*/true);
  const CheckResult r = CheckModem(b.port);
  EXPECT_EQ(r.manufacturer, "Velmo Sim");
  EXPECT_EQ(r.revision, "VSM900R01A01");
  EXPECT_EQ(r.imei, "490154203237519");
  EXPECT_FALSE(r.imei_valid);
  EXPECT_EQ(r.sim, SimState::kReady);
  EXPECT_EQ(r.rssi, 12);
  EXPECT_EQ(r.signal, SignalQuality::kFair);
  EXPECT_EQ(r.registration, Registration::kHome);
  EXPECT_EQ(r.verdict, Verdict::kReady);
  EXPECT_EQ(FormatCheck(r).at(3), "IMEI: 490154203237519 (fails the Luhn check)");
}

// Each row changes the ready modem in one respect, or two where they belong together, and follows
// it through to the text. Judge collects obstacles in the order SIM, registration, signal; the
// first sets the verdict while the text names them all. A wanted PIN with no registration is
// therefore kSimLocked, with both reasons listed. An rssi of 4 is -113 + 8 = -105 dBm, weak enough
// to block a registered modem, but 99 is unknown and blocks nothing.
TEST(ModemCheck, WhatStandsInTheWay) {
  using Sim = ModemStatus::Sim;
  using Style = ModemStatus::CmeStyle;
  const struct {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*set)(ModemStatus&);
    SimState sim;
    bool from_plain_error;
    Registration registration;
    Verdict verdict;
    const char* short_form;
    const char* text;
  } cases[] = {
      {"PIN wanted", [](ModemStatus& s) { s.sim = Sim::kPin; },
       SimState::kPinWanted, false, Registration::kNotRegistered,
       Verdict::kSimLocked, "SIM PIN",
       "not ready to be called: the SIM card wants its PIN; not registered "
       "with a network"},
      {"PUK wanted", [](ModemStatus& s) { s.sim = Sim::kPuk; },
       SimState::kPukWanted, false, Registration::kNotRegistered,
       Verdict::kSimLocked, "SIM PUK",
       "not ready to be called: the SIM card wants its PUK; not registered "
       "with a network"},
      {"no SIM, +CME ERROR: 10", [](ModemStatus& s) { s.sim = Sim::kAbsent; },
       SimState::kNotInserted, false, Registration::kNotRegistered,
       Verdict::kNoSim, "no SIM",
       "not ready to be called: no SIM card; not registered with a network"},
      {"no SIM, verbose",
       [](ModemStatus& s) {
         s.sim = Sim::kAbsent;
         s.cme_style = Style::kVerbose;
       },
       SimState::kNotInserted, false, Registration::kNotRegistered,
       Verdict::kNoSim, "no SIM",
       "not ready to be called: no SIM card; not registered with a network"},
      {"no SIM, plain ERROR",
       [](ModemStatus& s) {
         // This row depends on the other queries. ReadSim gives only kUnknown with plain_error
         // set, and CheckModem turns that into kNotInserted because the identity queries were
         // answered; from_plain_error records that the state was inferred.
         s.sim = Sim::kAbsent;
         s.cme_style = Style::kPlain;
       },
       SimState::kNotInserted, true, Registration::kNotRegistered,
       Verdict::kNoSim, "no SIM",
       "not ready to be called: no SIM card; not registered with a network"},
      {"searching", [](ModemStatus& s) { s.creg = 2; }, SimState::kReady, false,
       Registration::kSearching, Verdict::kNoNetwork, "no network",
       "not ready to be called: still searching for a network"},
      {"denied", [](ModemStatus& s) { s.creg = 3; }, SimState::kReady, false,
       Registration::kDenied, Verdict::kNoNetwork, "no network",
       "not ready to be called: the network denied registration"},
      {"roaming", [](ModemStatus& s) { s.creg = 5; }, SimState::kReady, false,
       Registration::kRoaming, Verdict::kReady, "ready", "ready to be called"},
      {"weak signal",
       [](ModemStatus& s) { s.rssi = 4; }, SimState::kReady, false,
       Registration::kHome, Verdict::kWeakSignal, "weak signal",
       "not ready to be called: weak signal (-105 dBm)"},
      {"rssi 99 while registered",
       [](ModemStatus& s) { s.rssi = 99; }, SimState::kReady, false,
       Registration::kHome, Verdict::kReady, "ready", "ready to be called"},
      {"rssi 99 and no network",
       [](ModemStatus& s) {
         s.rssi = 99;
         s.creg = 0;
       },
       SimState::kReady, false, Registration::kNotRegistered,
       Verdict::kNoNetwork, "no network",
       "not ready to be called: not registered with a network"},
      {"registration unknown (4)", [](ModemStatus& s) { s.creg = 4; },
       SimState::kReady, false, Registration::kUnknown, Verdict::kUnknown,
       "unknown",
       "cannot tell whether the modem can be called: its network "
       "registration is unknown"},
  };
  for (const auto& c : cases) {
    ModemStatus status;
    c.set(status);
    // A new Bench for each row keeps the command log and the clock from adding up over the table.
    Bench b(status);
    const CheckResult r = CheckModem(b.port);
    EXPECT_EQ(r.sim, c.sim) << c.name;
    EXPECT_EQ(r.sim_from_plain_error, c.from_plain_error) << c.name;
    EXPECT_EQ(r.registration, c.registration) << c.name;
    EXPECT_EQ(r.verdict, c.verdict) << c.name;
    EXPECT_EQ(ShortVerdict(r), c.short_form) << c.name;
    EXPECT_EQ(r.verdict_text, c.text) << c.name;
    // Errors are answers: no query is asked twice.
    EXPECT_EQ(b.modem.Model().Commands(), kCheckCommands) << c.name;
  }
}

// Answers whose lines are separated by a single CR LF, or end at a lone CR
// or LF, read whole: every finding of the check and every setting, each
// query once and at once (no time-out waited out), echo on or off.
TEST(ModemCheck, AnswersFramedTightlyOrByLoneCrOrLfAreReadWhole) {
  // A vector and not a map, because its order is also the expected order of the commands at the
  // end: the seven of CheckModem, then the three of InspectSettings.
  const std::vector<std::pair<std::string, std::vector<std::string>>> infos = {
      {"AT+CGMI", {"Velmo Sim"}},
      {"AT+CGMM", {"VSM-900"}},
      {"AT+CGMR", {"Revision: VSM900R01A01"}},
      {"AT+CGSN", {"490154203237518"}},
      {"AT+CPIN?", {"+CPIN: READY"}},
      {"AT+CSQ", {"+CSQ: 20,99"}},
      {"AT+CREG?", {"+CREG: 0,1"}},
      {"AT+IPR?", {"+IPR: 9600"}},
      {"ATS0?", {"001"}},
      {"AT&V",
       {"ACTIVE PROFILE:", "E0 V1 &D2 &S0 S0:001 +IPR:9600", "STORED PROFILE 0:",
        "E0 V1 &D2 &S0 S0:001 +IPR:9600"}},
  };
  // Each answer in one framing: its lines, then OK, each ending in `end`.
  auto answers = [&](const std::string& start, const std::string& end) {
    // The text under a command replaces the modem's own answer to it. With an empty start and CR
    // LF as the end, ATS0? is answered by "001", CR LF, "OK", CR LF, with no blank line between.
    // With LF CR, the second character must not count as a line of the answer.
    ModemFaults f;
    for (const auto& [command, lines] : infos) {
      std::string bytes = start;
      for (const std::string& l : lines) bytes += l + end;
      f.answers[command] = bytes + "OK" + end;
    }
    return f;
  };
  // Here the simulated modem frames its own answers tightly, so its profile lines carry more
  // settings and show the real echo state. The rows built by answers() carry the fixed text
  // instead, hence the two expectations further down.
  velmo::sim::ModemTraits tight;
  tight.tight_framing = true;
  const struct {
    const char* name;
    ModemFaults faults;
    bool echo;
    velmo::sim::ModemTraits traits;
  } cases[] = {
      {"single CR LF (the simulated modem's trait)", {}, false, tight},
      {"single CR LF, echo on", {}, true, tight},
      {"single CR LF, no CR LF first", answers("", "\r\n"), false, {}},
      {"lone LF", answers("\n", "\n"), false, {}},
      {"lone CR", answers("\r", "\r"), true, {}},
      {"LF CR", answers("\n\r", "\n\r"), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b({}, c.faults, c.echo, c.traits);
    const CheckResult r = CheckModem(b.port);
    EXPECT_EQ(FormatCheck(r), ReadyModemLines());
    // A reader that waited for more bytes after a lone CR or LF would still find the values, but
    // only after a time-out. The exact 350 ms rules that out.
    EXPECT_EQ(b.line.Now(), 7 * CComPort::kSendPauseMs);
    const SettingsResult s = InspectSettings(b.port);
    EXPECT_EQ(s.rate, 9600);
    EXPECT_EQ(s.s0, 1);
    // The simulated modem shows its echo in the profile.
    const std::string e = c.faults.answers.empty() && c.echo ? "E1" : "E0";
    // Its data-call settings follow, where the answer is the modem's own.
    const std::string data =
        c.faults.answers.empty() ? " +CBST:7,0,1 +CSNS:0 +IFC:2,2 +ICF:3,3" : "";
    EXPECT_EQ(s.profile_lines,
              (std::vector<std::string>{"ACTIVE PROFILE:",
                                        e + " V1 &D2 &S0 S0:001 +IPR:9600" + data,
                                        "STORED PROFILE 0:",
                                        e + " V1 &D2 &S0 S0:001 +IPR:9600" + data}));
    // The clock goes on from the check: 350 ms plus three more pauses of 50 ms.
    EXPECT_EQ(b.line.Now(), 10 * CComPort::kSendPauseMs);
    std::vector<std::string> commands;
    for (const auto& [command, lines] : infos) commands.push_back(command);
    EXPECT_EQ(b.modem.Model().Commands(), commands);
  }
}

// An rssi of 99 is a successful reading without a level, so r.rssi holds 99 and not the -1 of an
// unanswered query, and the formatted line gives the reason.
TEST(ModemCheck, SignalUnknownIsShownAsSuch) {
  ModemStatus status;
  status.rssi = 99;
  Bench b(status);
  const CheckResult r = CheckModem(b.port);
  EXPECT_EQ(r.rssi, 99);
  EXPECT_EQ(r.signal, SignalQuality::kUnknown);
  EXPECT_EQ(FormatCheck(r).at(5),
            "signal: unknown (rssi 99: not known or not detectable)");
}

TEST(ModemCheck, ErrorToEveryQueryLeavesEverythingUnknown) {
  ModemFaults faults;
  // With no query read, any_answered stays false, and CheckModem must not take the error to
  // AT+CPIN? for a missing card. QueryAnswer accepts an error code as an answer, so each command
  // goes out once and no time-out is spent.
  faults.query_error = true;
  Bench b({}, faults);
  const CheckResult r = CheckModem(b.port);
  EXPECT_EQ(r.manufacturer, "");
  EXPECT_EQ(r.model, "");
  EXPECT_EQ(r.revision, "");
  EXPECT_EQ(r.imei, "");
  EXPECT_EQ(r.sim, SimState::kUnknown);
  EXPECT_FALSE(r.sim_from_plain_error);
  EXPECT_EQ(r.rssi, -1);
  EXPECT_EQ(r.registration, Registration::kUnknown);
  EXPECT_EQ(r.verdict, Verdict::kUnknown);
  EXPECT_EQ(ShortVerdict(r), "unknown");
  EXPECT_EQ(b.modem.Model().Commands(), kCheckCommands);
  EXPECT_EQ(b.line.Now(), 7 * CComPort::kSendPauseMs);
  const std::vector<std::string> expected = {
      "manufacturer: unknown", "model: unknown",   "revision: unknown",
      "IMEI: unknown",         "SIM card: unknown", "signal: unknown",
      "network: unknown",
      "verdict: cannot tell whether the modem can be called: its network "
      "registration is unknown"};
  // Eight lines instead of nine: without a known signal the scale line is left out.
  EXPECT_EQ(FormatCheck(r), expected);
}

TEST(ModemCheck, SilentModemTakesTwoAttemptsOfEachTimeOut) {
  ModemFaults faults;
  // The silence begins with the first query and covers the later ones too. No line arrives, so
  // ReadAnswer returns kNone and not kUnfinished; the deadline is left alone, and both attempts of
  // every query are made.
  faults.silent_at = "AT+CGMI";
  Bench b({}, faults);
  const CheckResult r = CheckModem(b.port);
  EXPECT_EQ(r.verdict, Verdict::kUnknown);
  EXPECT_EQ(r.manufacturer, "");
  EXPECT_EQ(r.sim, SimState::kUnknown);
  const CScriptedSerial::Ms per_attempt_pause = CComPort::kSendPauseMs;
  // One round is 7 * 50 ms of pauses, four identity time-outs of 1000 ms, 2000 ms for the SIM, and
  // 1000 ms each for signal and registration. That is 8350 ms, and 16700 ms for both attempts.
  const CScriptedSerial::Ms expected =
      kAttempts * (7 * per_attempt_pause + 4 * kIdentityTimeoutMs +
                   kSimTimeoutMs + kSignalTimeoutMs + kRegistrationTimeoutMs);
  EXPECT_EQ(b.line.Now(), expected);
  EXPECT_EQ(expected, 16700u);
  // Every query went out twice.
  std::vector<std::string> twice;
  for (const std::string& c : kCheckCommands) {
    twice.push_back(c);
    twice.push_back(c);
  }
  // The bytes on the line are compared here, each command with its closing CR, so the attempts are
  // counted as written, whatever the modem made of them.
  std::string written;
  for (const std::string& c : twice) written += c + "\r";
  EXPECT_EQ(b.line.Written(), written);
}

TEST(ModemCheck, LateFinalCodeDoesNotHideTheInformation) {
  // The OK after each information line comes later than the wait for it:
  // the line read counts, and the stray OK does not confuse the next query.
  ModemFaults faults;
  // Longer than the 1000 ms an identity query waits for a line. The information line has already
  // started the answer, so ReadAnswer waits on for the final code within kRestOfAnswerMs, and the
  // OK still closes its own answer. Past that bound QueryAnswer would return nothing and end the
  // connection's deadline.
  faults.late_final_ms = 1500;
  Bench b({}, faults);
  const CheckResult r = CheckModem(b.port);
  EXPECT_EQ(r.manufacturer, "Velmo Sim");
  EXPECT_EQ(r.model, "VSM-900");
  EXPECT_EQ(r.revision, "VSM900R01A01");
  EXPECT_EQ(r.imei, "490154203237518");
  EXPECT_EQ(r.sim, SimState::kReady);
  EXPECT_EQ(r.rssi, 20);
  EXPECT_EQ(r.registration, Registration::kHome);
  EXPECT_EQ(r.verdict, Verdict::kReady);
  EXPECT_EQ(b.modem.Model().Commands(), kCheckCommands);
}

const std::vector<std::string> kSettingCommands = {"AT+IPR?", "ATS0?", "AT&V"};

std::string Framed(const std::string& text) { return "\r\n" + text + "\r\n"; }

// A modem that streams the same line every 0.9 s after `command`, for minutes,
// without ever ending the answer; every command before it is answered as
// usual (if slowly: every byte 75 ms after the one before).
ModemFaults StreamFrom(const std::string& command) {
  ModemFaults faults;
  // The framed line is 8 characters plus two CR LF pairs, 12 bytes, so at 75 ms a byte it repeats
  // every 900 ms. That is just inside the 1000 ms wait for a line: no single wait runs out, and
  // only the bound on the whole answer can end the reading.
  faults.answer_gap_ms = 75;
  std::string stream;
  // 400 repeats of 900 ms are 360 s, far longer than the test lets the reading go on, so the
  // stream cannot run dry first.
  for (int i = 0; i < 400; ++i) stream += Framed("+CGMI: x");
  faults.answers[command] = stream;
  return faults;
}

// The lines of such a stream must not pass for the answers to later queries:
// the query it began with and every one after it stay unknown, and nothing
// more is asked of the modem.
TEST(ModemCheck, AnswerThatNeverEndsLeavesThatQueryAndEveryLaterOneUnknown) {
  const struct {
    const char* from;
    std::size_t answered;  // queries before the stream
  } cases[] = {{"AT+CGMI", 0}, {"AT+CGMM", 1}, {"AT+CPIN?", 4}, {"AT+CREG?", 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    Bench b({}, StreamFrom(c.from));
    const CheckResult r = CheckModem(b.port);
    // Runs on the same port on purpose. The unfinished answer has moved the deadline to that
    // moment, so each query here returns empty before sending anything, and the log below holds no
    // setting command.
    const SettingsResult s = InspectSettings(b.port);
    EXPECT_EQ(r.manufacturer, c.answered > 0 ? "Velmo Sim" : "");
    EXPECT_EQ(r.model, c.answered > 1 ? "VSM-900" : "");
    EXPECT_EQ(r.imei, c.answered > 3 ? "490154203237518" : "");
    EXPECT_EQ(r.sim, c.answered > 4 ? SimState::kReady : SimState::kUnknown);
    EXPECT_EQ(r.rssi, c.answered > 5 ? 20 : -1);
    // AT+CREG? is the last query of the check, so wherever the stream begins, the registration is
    // lost and the verdict cannot be more than kUnknown.
    EXPECT_EQ(r.registration, Registration::kUnknown);
    EXPECT_EQ(r.verdict, Verdict::kUnknown);
    EXPECT_EQ(s.rate, -1);
    EXPECT_EQ(s.s0, -1);
    EXPECT_FALSE(s.profile_answered);
    // The queries up to the stream's, each once; none after it.
    const std::vector<std::string> sent(kCheckCommands.begin(),
                                        kCheckCommands.begin() + c.answered + 1);
    EXPECT_EQ(b.modem.Model().Commands(), sent);
    // The stream is given up within the rest of one answer's time.
    EXPECT_LT(b.line.Now(), c.answered * 2000u + 8000u);
  }
}

// Every query answered slowly with nothing readable, each answer ending in
// time: all of them together would take about two minutes. A look at the
// modem (probe walk, check, settings) is bounded as a run is, from the
// start of its walk.
TEST(ModemCheck, WholeLookIsBoundedAsARunIs) {
  ModemFaults faults;
  // For a command of 7 characters the answer is 63 bytes: three framed RINGs of 8, three framed
  // echoes of 11 and a framed OK of 6. At 100 ms a byte that is 6.3 s. It ends in OK but holds
  // nothing readable, so QueryAnswer asks a second time, which doubles the cost.
  faults.answer_gap_ms = 100;
  std::vector<std::string> queries = kCheckCommands;
  queries.insert(queries.end(), kSettingCommands.begin(), kSettingCommands.end());
  for (const std::string& q : queries)
    faults.answers[q] = Framed("RING") + Framed(q) + Framed(q) + Framed(q) +
                        Framed("RING") + Framed("RING") + Framed("OK");
  ModemProfile power_on = Bench::Profile(false);
  power_on.rate = 115200;  // found after eleven rates
  CScriptedSerial line;
  velmo::sim::CScriptedModem modem(line, power_on, faults);
  CComPort port(1, 9600, line);
  // The walk comes first and has to set the deadline. BoundLook leaves a deadline that exists as
  // it is, so the check and the settings share what time the walk has left instead of starting a
  // new limit.
  const velmo::config::ProbeResult probe = velmo::config::ProbeModem(port);
  ASSERT_EQ(probe.found_rate, 115200u);
  // Makes sure the walk used up a noticeable part of the limit; otherwise a check that restarted
  // the limit could pass unnoticed.
  ASSERT_GT(line.Now(), 10000u);
  const CheckResult r = CheckModem(port);
  const SettingsResult s = InspectSettings(port);
  EXPECT_EQ(r.verdict, Verdict::kUnknown);
  EXPECT_FALSE(s.profile_answered);
  // One pause of tolerance, because QueryAnswer tests the deadline before SendCommand, and a
  // command begun just short of the bound still makes its pause.
  EXPECT_LE(line.Now(), velmo::config::kRunLimitMs + CComPort::kSendPauseMs);
  // The lower bound shows that the deadline cut the look short, and that the queries did not
  // simply finish early.
  EXPECT_GT(line.Now(), velmo::config::kRunLimitMs - 10000);
}

TEST(ModemCheck, ProgressNamesEachQuery) {
  struct Steps : IConfigProgress {
    // The check runs on an open connection and tries no rates, so there is nothing to record here.
    void OnProbeRate(unsigned long) override {}
    // Called once for each attempt, before the command is sent, so a query asked twice would
    // appear twice. On this modem every first attempt is readable, and the list equals the
    // commands.
    void OnStep(const char* command) override { seen.push_back(command); }
    std::vector<std::string> seen;
  } steps;
  Bench b;
  CheckModem(b.port, &steps);
  EXPECT_EQ(steps.seen, kCheckCommands);
}

// AT&V counts as answered only when it ends in OK; its lines are then kept as they came, without
// the echo and the final code. FormatSettings adds the two blanks of indentation, so the stored
// lines and the printed ones differ.
TEST(ModemInspect, ReadsTheSettingsAndChangesNothing) {
  Bench b;
  const SettingsResult s = InspectSettings(b.port);
  EXPECT_EQ(s.rate, 9600);
  EXPECT_EQ(s.s0, 1);
  ASSERT_TRUE(s.profile_answered);
  const std::vector<std::string> profile = {
      "ACTIVE PROFILE:", "E0 V1 &D2 &S0 S0:001 +IPR:9600 +CBST:7,0,1 +CSNS:0 +IFC:2,2 +ICF:3,3", "STORED PROFILE 0:",
      "E0 V1 &D2 &S0 S0:001 +IPR:9600 +CBST:7,0,1 +CSNS:0 +IFC:2,2 +ICF:3,3"};
  EXPECT_EQ(s.profile_lines, profile);
  EXPECT_EQ(b.modem.Model().Commands(),
            (std::vector<std::string>{"AT+IPR?", "ATS0?", "AT&V"}));
  EXPECT_FALSE(b.modem.Model().TakeStoredChanged());
  const std::vector<std::string> expected = {
      "line rate (AT+IPR?): 9600 bit/s", "rings before answering (ATS0?): 1",
      "profile (AT&V):", "  ACTIVE PROFILE:", "  E0 V1 &D2 &S0 S0:001 +IPR:9600 +CBST:7,0,1 +CSNS:0 +IFC:2,2 +ICF:3,3",
      "  STORED PROFILE 0:", "  E0 V1 &D2 &S0 S0:001 +IPR:9600 +CBST:7,0,1 +CSNS:0 +IFC:2,2 +ICF:3,3"};
  EXPECT_EQ(FormatSettings(s), expected);
}

// A failed query does not stop the ones after it: with silence from the first setting on, each
// still gets its two attempts. The time is 2 * (150 + 2000 + 2000) = 8300 ms. An unanswered
// profile has its own flag, so it cannot be mistaken for an empty one.
TEST(ModemInspect, UnansweredSettingsAreUnknown) {
  ModemFaults faults;
  faults.silent_at = "AT+IPR?";
  Bench b({}, faults);
  const SettingsResult s = InspectSettings(b.port);
  EXPECT_EQ(s.rate, -1);
  EXPECT_EQ(s.s0, -1);
  EXPECT_FALSE(s.profile_answered);
  EXPECT_EQ(b.line.Now(),
            kAttempts * (3 * CComPort::kSendPauseMs + 2 * kSettingTimeoutMs +
                         kProfileTimeoutMs));
  EXPECT_EQ(FormatSettings(s),
            (std::vector<std::string>{"line rate (AT+IPR?): unknown",
                                      "rings before answering (ATS0?): unknown",
                                      "profile (AT&V): not answered"}));
}

}  // namespace

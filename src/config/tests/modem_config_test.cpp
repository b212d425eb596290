// The configuration run against the simulated modem on the scripted line,
// on the virtual clock.
#include "config/modem_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/texts.h"
#include "recording_ui.h"
#include "scripted_modem.h"
#include "scripted_serial.h"
#include "serial/com_port.h"
#include "serial/port_texts.h"

namespace {

using Kind = CScriptedSerial::Record::Kind;
using Ms = CScriptedSerial::Ms;
using velmo::sim::ModemFaults;
using velmo::sim::ModemProfile;
using velmo::test::RecordingUi;

using Events = std::vector<std::string>;

std::string Error(const std::string& t) { return "error: " + t; }
std::string NoAnswer(const std::string& cmd) {
  return Error(velmo::config::kNoAnswerPrefix + cmd);
}
const std::string kSuccess = std::string("success: ") + velmo::config::kSuccess;
const Events kCursorOnOff = {"cursor on", "cursor off"};
Events Shown(const std::string& box) { return {"cursor on", "cursor off", box}; }

// An answer framed as a modem in verbose mode sends it.
std::string Framed(const std::string& text) { return "\r\n" + text + "\r\n"; }

// A modem that answers each command 20 ms after it (its echo at once).
ModemFaults Prompt() {
  ModemFaults faults;
  faults.delay_ms = 20;
  return faults;
}

std::vector<DWORD> OpenRates(const CScriptedSerial& line) {
  std::vector<DWORD> rates;
  for (const auto& r : line.LogOf(Kind::kSetState)) rates.push_back(r.value);
  return rates;
}

// One run against one modem, checked for what every run must do: leave no
// handle open, switch the cursor off again, show no box under it.
struct Bench {
  explicit Bench(const ModemFaults& faults = Prompt(),
                 const ModemProfile& power_on = {})
      : modem(line, power_on, faults) {}
  velmo::config::RunResult Run() {
    const velmo::config::RunResult result = RunModemConfiguration(ui, line);
    EXPECT_EQ(line.LiveHandles(), 0u) << "the run left a handle open";
    EXPECT_EQ(ui.Cursor(), 0);
    EXPECT_FALSE(ui.Misused());
    return result;
  }
  const std::vector<std::string>& Heard() { return modem.Model().Commands(); }

  CScriptedSerial line;
  velmo::sim::CScriptedModem modem;
  RecordingUi ui;
};

TEST(ModemConfigTest, SelectionsMapToPortAndRate) {
  EXPECT_EQ(velmo::config::PortFromSelection(0), 1);
  EXPECT_EQ(velmo::config::PortFromSelection(254), 255);
  EXPECT_EQ(velmo::config::PortFromSelection(-1), 0);
  EXPECT_EQ(velmo::config::PortFromSelection(255), 0);  // wraps in 8 bits
  EXPECT_EQ(velmo::config::RateFromSelection(0), 2400u);
  EXPECT_EQ(velmo::config::RateFromSelection(1), 4800u);
  EXPECT_EQ(velmo::config::RateFromSelection(2), 9600u);
  EXPECT_EQ(velmo::config::RateFromSelection(3), 0u);
  EXPECT_EQ(velmo::config::RateFromSelection(-1), 0u);
}

TEST(ModemConfigTest, InvalidSelectionsAreReportedBeforeAnythingIsOpened) {
  const struct {
    int port, rate;
    const char* text;
  } cases[] = {
      {-1, 2, velmo::config::kBadPort},
      {-1, -1, velmo::config::kBadPort},  // the port is tested first
      {255, 2, velmo::config::kBadPort},
      {0, -1, velmo::config::kBadRate},
      {0, 3, velmo::config::kBadRate},
  };
  for (const auto& c : cases) {
    CScriptedSerial l;
    RecordingUi u(c.port, c.rate);
    RunModemConfiguration(u, l);
    EXPECT_EQ(u.events, Events{Error(c.text)});
    EXPECT_TRUE(l.Log().empty());
  }
}

TEST(ModemConfigTest, TypicalRunSendsTheSequenceWithExactlyTheFixedPauses) {
  Bench b;
  b.ui.port_index = 2;
  b.Run();
  EXPECT_EQ(b.ui.events, Shown(kSuccess));
  EXPECT_EQ(b.Heard(),
            (std::vector<std::string>{"AT", "AT&F", "AT+IPR=9600", "ATE0",
                                      "AT&D0", "AT&S0", "ATS0=1", "ATS0?",
                                      "AT&W"}));
  EXPECT_EQ(b.line.last_open_name, "COM3");
  EXPECT_EQ(OpenRates(b.line), (std::vector<DWORD>{9600, 9600}));
  EXPECT_EQ(b.line.Paused(), 2050u);
  // Nine answers, each 20 ms after its command, on top of the pauses.
  EXPECT_EQ(b.line.Now(), 2050u + 9 * 20u);
}

TEST(ModemConfigTest, EveryFailureEndsWithItsOwnText) {
  const struct {
    const char* name;
    void (*arm)(ModemFaults&, CScriptedSerial&, RecordingUi&);
    std::string box;
    // The report's failed_command: the command of the step that ended the
    // run; empty where no command failed.
    const char* failed_command;
  } cases[] = {
      {"port missing",
       [](ModemFaults&, CScriptedSerial& l, RecordingUi&) {
         l.faults.missing_devices = {"COM1"};
       },
       Error(velmo::serial::kOpen), ""},
      {"AT&F",
       [](ModemFaults& f, CScriptedSerial&, RecordingUi&) {
         f.answers["AT&F"] = Framed("ERROR");
       },
       NoAnswer("AT&F"), "AT&F"},
      {"rate command at 4800",
       [](ModemFaults& f, CScriptedSerial&, RecordingUi& u) {
         f.refuse_ipr = true;
         u.rate_index = 1;
       },
       NoAnswer("AT+IPR=4800"), "AT+IPR=4800"},
      {"reopen at the target rate refused",
       [](ModemFaults&, CScriptedSerial& l, RecordingUi& u) {
         l.faults.refused_rates = {2400};
         u.rate_index = 0;
       },
       Error(velmo::serial::kWriteDcb), ""},
      {"ATE0",
       [](ModemFaults& f, CScriptedSerial&, RecordingUi&) { f.answers["ATE0"] = ""; },
       NoAnswer("ATE0"), "ATE0"},
      {"AT&D0",
       [](ModemFaults& f, CScriptedSerial&, RecordingUi&) {
         f.answers["AT&D0"] = Framed("ERROR");
       },
       NoAnswer("AT&D0"), "AT&D0"},
      {"AT&S0 without a line",
       [](ModemFaults& f, CScriptedSerial&, RecordingUi&) { f.answers["AT&S0"] = ""; },
       NoAnswer("AT&S0"), "AT&S0"},
      {"ATS0? without a line",
       [](ModemFaults& f, CScriptedSerial&, RecordingUi&) { f.answers["ATS0?"] = ""; },
       NoAnswer("ATS0?"), "ATS0?"},
      {"no SIM: 000",
       [](ModemFaults& f, CScriptedSerial&, RecordingUi&) {
         f.no_sim = ModemFaults::NoSim::kSetOk;
       },
       Error(velmo::config::kNoSim), "ATS0?"},
      {"no SIM: ERROR",
       [](ModemFaults& f, CScriptedSerial&, RecordingUi&) {
         f.answers["ATS0?"] = Framed("ERROR");
       },
       Error(velmo::config::kNoSim), "ATS0?"},
      {"no SIM: ATS0=1 refused",
       [](ModemFaults& f, CScriptedSerial&, RecordingUi&) {
         f.no_sim = ModemFaults::NoSim::kSetError;
       },
       Error(velmo::config::kNoSim), "ATS0=1"},
      {"AT&W",
       [](ModemFaults& f, CScriptedSerial&, RecordingUi&) {
         f.answers["AT&W"] = Framed("ERROR");
       },
       NoAnswer("AT&W"), "AT&W"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptedSerial l;
    ModemFaults f = Prompt();
    RecordingUi u;
    c.arm(f, l, u);
    velmo::sim::CScriptedModem m(l, {}, f);
    const velmo::config::RunResult r = RunModemConfiguration(u, l);
    EXPECT_EQ(u.events, Shown(c.box));
    EXPECT_EQ(r.failed_command, c.failed_command);
    EXPECT_EQ(l.LiveHandles(), 0u);
    EXPECT_FALSE(u.Misused());
  }
}

TEST(ModemConfigTest, PortThatFailsToOpenStopsTheWalkAtOnce) {
  Bench b;
  b.line.faults.missing_devices = {"COM1"};
  b.Run();
  EXPECT_EQ(b.line.LogOf(Kind::kOpen).size(), 1u);
  EXPECT_TRUE(b.line.LogOf(Kind::kWrite).empty());
}

ModemProfile StartingAt(velmo::sim::Rate rate) {
  ModemProfile p;
  p.rate = rate;
  return p;
}

TEST(ModemConfigTest, RateRefusedLaterInTheWalkEndsTheRunThere) {
  Bench b(Prompt(), StartingAt(115200));
  b.line.faults.refused_rates = {2400};
  b.Run();
  EXPECT_EQ(b.ui.events.back(), Error(velmo::serial::kWriteDcb));
  EXPECT_EQ(OpenRates(b.line), (std::vector<DWORD>{9600, 19200}));
  EXPECT_EQ(b.line.LogOf(Kind::kOpen).size(), 3u);
}

TEST(ModemConfigTest, NoModemTriesEveryRateTwiceThenGivesUp) {
  CScriptedSerial line;  // nothing at the far end
  RecordingUi ui;
  const velmo::config::RunResult r = RunModemConfiguration(ui, line);
  EXPECT_EQ(ui.events, Shown(Error(velmo::config::kNoModem)));
  EXPECT_EQ(r.failed_command, "AT");
  const std::vector<DWORD> walk(std::begin(velmo::config::kProbeRates),
                                std::end(velmo::config::kProbeRates) - 1);
  EXPECT_EQ(OpenRates(line), walk);
  std::string two_at_per_rate;
  for (int i = 0; i < 24; ++i) two_at_per_rate += "AT\r";
  EXPECT_EQ(line.Written(), two_at_per_rate);
  EXPECT_EQ(line.LogOf(Kind::kClose).size(), 12u);
  // Per rate: two commands of 150 ms pauses and a 300 ms wait, then 20 ms.
  EXPECT_EQ(line.Now(), 12u * 920u);
  EXPECT_EQ(line.LiveHandles(), 0u);
}

TEST(ModemConfigTest, ModemOnlyAt115200IsFoundAfterElevenRates) {
  Bench b(Prompt(), StartingAt(115200));
  b.Run();
  EXPECT_EQ(b.ui.events.back(), kSuccess);
  const auto rates = OpenRates(b.line);
  ASSERT_EQ(rates.size(), 13u);
  EXPECT_EQ(rates[11], 115200u);
  EXPECT_EQ(rates[12], 9600u);  // reopened at the target rate
  // Eleven silent rates, 920 ms each, before the usual run.
  EXPECT_EQ(b.line.Paused(), 11u * (2 * 150u + 20u) + 2050u);
  EXPECT_EQ(b.line.Now(), 11u * 920u + 2050u + 9 * 20u);
}

TEST(ModemConfigTest, ModemAnsweringOnlyTheSecondAtIsFoundAtThatRate) {
  ModemFaults faults = Prompt();
  faults.every_second_at = true;
  Bench b(faults);
  b.Run();
  EXPECT_EQ(b.ui.events.back(), kSuccess);
  EXPECT_EQ(OpenRates(b.line), (std::vector<DWORD>{9600, 9600}));
  ASSERT_GE(b.Heard().size(), 3u);
  EXPECT_EQ(b.Heard()[0], "AT");
  EXPECT_EQ(b.Heard()[1], "AT");
  EXPECT_EQ(b.Heard()[2], "AT&F");
}

TEST(ModemConfigTest, UnconfirmedDsrCommandGivesTheAdvisoryBeforeSuccess) {
  const struct {
    const char* answer;
    int rate_index;
    int code;
  } cases[] = {{"ERROR", 0, 1}, {"ok", 1, 2}, {"OK ", 2, 3}};
  for (const auto& c : cases) {
    ModemFaults faults = Prompt();
    faults.answers["AT&S0"] = Framed(c.answer);
    Bench b(faults);
    b.ui.rate_index = c.rate_index;
    b.Run();
    EXPECT_EQ(b.ui.events,
              (Events{"cursor on", "cursor off",
                      "advisory: " + velmo::config::FormatAdvisory(c.code),
                      kSuccess}))
        << c.answer;
  }
}

TEST(ModemConfigTest, AdvisoryTextCarriesTheRateCodeInEveryRow) {
  EXPECT_EQ(velmo::config::RateCode(2400), 1);
  EXPECT_EQ(velmo::config::RateCode(4800), 2);
  EXPECT_EQ(velmo::config::RateCode(9600), 3);
  EXPECT_EQ(velmo::config::RateCode(19200), 4);
  EXPECT_EQ(
      velmo::config::FormatAdvisory(1),
      "Ваш модем не поддерживает команду AT&S0.\n"
      "В этом случае необходимо настроить вычислитель следующим образом:\n\n"
      "ТОРН-1: параметр 006 (для интерфейса №1) или 032 (для интерфейса №2) равен 4100000;\n"
      "ТОРН-2: параметр 006 (для интерфейса №1) или 032 (для интерфейса №2) равен 4100000;\n"
      "ТОРН-3: параметр 006 равен 4100000;\n"
      "ТОРН-4М: параметр 006 (для интерфейса №1) или 032 (для интерфейса №2) равен 41000000;\n"
      "ТОРН-4: параметр 0006 (для интерфейса №1) или 0032 (для интерфейса №2) равен 41000000.");
}

TEST(ModemConfigTest, UnconfirmedAutoAnswerIsRecoveredFrom) {
  ModemFaults faults = Prompt();
  faults.s0_set_unanswered = true;  // S0 is set all the same
  Bench b(faults);
  b.Run();
  EXPECT_EQ(b.ui.events, Shown(kSuccess));
  // The lone CR between the unconfirmed command and the read-back.
  EXPECT_NE(b.line.Written().find("ATS0=1\r\rATS0?\r"), std::string::npos);
  EXPECT_EQ(b.line.Paused(), 2050u + 1200u);
  // 8 answered commands, and the 5000 ms wait for the one that was not.
  EXPECT_EQ(b.line.Now(), 2050u + 1200u + 8 * 20u + 5000u);
}

TEST(ModemConfigTest, SecondRunFindsTheModemAtItsNewRate) {
  ModemProfile stored;
  {
    Bench b;
    b.ui.rate_index = 1;
    b.Run();
    ASSERT_EQ(b.ui.events.back(), kSuccess);
    stored = b.modem.Model().Stored();
  }
  EXPECT_EQ(stored.rate, 4800u);
  Bench again(Prompt(), stored);
  again.ui.rate_index = 1;
  again.Run();
  EXPECT_EQ(again.ui.events.back(), kSuccess);
  EXPECT_EQ(OpenRates(again.line), (std::vector<DWORD>{9600, 19200, 2400, 4800, 4800}));
}

TEST(ModemConfigTest, ModemThatHangsUpMidRunEndsWithThatStepsText) {
  Bench b;
  b.line.faults.hangup_at = 430;  // after AT&F is sent, before its answer
  b.Run();
  EXPECT_EQ(b.ui.events.back(), NoAnswer("AT&F"));
  EXPECT_LT(b.line.Now(), 2000u);
}

// The register is read back as a decimal number: white space and a sign
// before it, digits up to the first other character. Only a value that is 1
// passes; one too large to hold is not 1, whatever its low bits.
TEST(ModemConfigTest, OnlyARegisterValueOfOnePasses) {
  const struct {
    const char* value;
    bool passes;
  } cases[] = {
      {"1", true},          {"001", true},         {"+1", true},
      {"\t1", true},        {"1,ring", true},      {"00000000000000000001", true},
      {"0", false},         {"000", false},        {"2", false},
      {"-1", false},        {"+", false},          {"S0: 1", false},
      {"4294967297", false},            // 2^32 + 1
      {"-4294967295", false},           // -(2^32 - 1)
      {"18446744073709551617", false},  // 2^64 + 1
      {"99999999999999999999999", false},
  };
  for (const auto& c : cases) {
    ModemFaults faults = Prompt();
    faults.answers["ATS0?"] = Framed(c.value) + Framed("OK");
    Bench b(faults);
    const velmo::config::RunResult r = b.Run();
    EXPECT_EQ(r.Configured(), c.passes) << c.value;
    if (!c.passes) {
      EXPECT_EQ(r.failure, velmo::config::Failure::kNoSim) << c.value;
    }
  }
}

// The final OK of the S0 read-back, coming late, is taken off the line with
// its answer: it must not pass for the answer to AT&W, which was ERROR.
TEST(ModemConfigTest, LateFinalResultIsNotTakenForTheNextAnswer) {
  for (Ms late : {0u, 700u, 950u, 2000u, 4900u}) {
    ModemFaults faults = Prompt();
    faults.late_final_ms = late;
    faults.answers["AT&W"] = Framed("ERROR");
    Bench b(faults);
    b.Run();
    EXPECT_EQ(b.ui.events.back(), NoAnswer("AT&W")) << late;
  }
}

TEST(ModemConfigTest, SlowSendingModemsAnswersStayWithTheirCommands) {
  ModemFaults faults = Prompt();
  faults.answer_gap_ms = 40;  // every byte of every answer 40 ms after the last
  faults.answers["AT&W"] = Framed("ERROR");
  Bench b(faults);
  b.ui.rate_index = 0;
  b.Run();
  EXPECT_EQ(b.ui.events.back(), NoAnswer("AT&W"));
}

// An incoming call rings while the modem is configured: the RING (and other
// unsolicited lines) before an answer that the run reads itself is not that
// answer.
TEST(ModemConfigTest, UnsolicitedLinesBeforeAReadAnswerArePassedOver) {
  for (const char* urc : {"RING", "+CRING: VOICE", "+CLIP: \"+4912345\",145",
                          "+CREG: 1", "+CPIN: READY", "Call Ready", "SMS Ready",
                          "RDY", "^SYSSTART", "+CMTI: \"SM\",3", "+CIEV: 7,1",
                          "+CGREG: 1"}) {
    ModemFaults faults = Prompt();
    faults.answers["AT&S0"] = Framed(urc) + Framed("OK");
    faults.answers["ATS0?"] = Framed(urc) + Framed("RING") + Framed("001") + Framed("OK");
    Bench b(faults);
    const velmo::config::RunResult r = b.Run();
    EXPECT_EQ(b.ui.events, Shown(kSuccess)) << urc;
    EXPECT_EQ(r.outcome, velmo::config::Outcome::kConfigured) << urc;
  }
}

TEST(ModemConfigTest, ResultValueNamesWhatHappened) {
  ModemFaults faults = Prompt();
  faults.answers["AT&S0"] = Framed("ERROR");
  Bench b(faults, StartingAt(19200));
  b.ui.rate_index = 1;
  const velmo::config::RunResult r = b.Run();
  EXPECT_EQ(r.outcome, velmo::config::Outcome::kConfiguredWithAdvisory);
  EXPECT_EQ(r.advisory_code, 2);
  EXPECT_EQ(r.found_rate, 19200u);
  EXPECT_EQ(r.target_rate, 4800u);
  EXPECT_EQ(r.duration_ms, b.line.Now());
  std::vector<std::string> commands;
  for (const auto& step : r.steps) commands.push_back(step.command + "=" + step.answer);
  EXPECT_EQ(commands, (std::vector<std::string>{
                          "AT=", "AT=", "AT=OK", "AT&F=OK", "AT+IPR=4800=OK",
                          "ATE0=OK", "AT&D0=OK", "AT&S0=ERROR", "ATS0=1=OK",
                          "ATS0?=001", "AT&W=OK"}));
  EXPECT_EQ(r.steps[0].rate, 9600u);
  EXPECT_EQ(r.steps[5].rate, 4800u);
  EXPECT_FALSE(r.steps[0].ok);
  EXPECT_TRUE(r.steps[2].ok);

  RecordingUi bad(-1, 2);
  const velmo::config::RunResult sel = RunModemConfiguration(bad, b.line);
  EXPECT_EQ(sel.outcome, velmo::config::Outcome::kBadSelection);
  EXPECT_EQ(sel.failure, velmo::config::Failure::kBadPort);

  CScriptedSerial missing;
  missing.faults.missing_devices = {"COM1"};
  RecordingUi u;
  const velmo::config::RunResult open = RunModemConfiguration(u, missing);
  EXPECT_EQ(open.failure, velmo::config::Failure::kOpen);
  EXPECT_EQ(open.message, velmo::serial::kOpen);
}

// What the line saw, one record a line, each at its moment: equal logs are
// the same bytes with the same timing.
std::vector<std::string> LogLines(const std::vector<CScriptedSerial::Record>& log) {
  std::vector<std::string> lines;
  for (const auto& r : log)
    lines.push_back(std::to_string(r.kind) + " @" + std::to_string(r.at) + " " + r.text +
                    " " + std::to_string(r.value));
  return lines;
}

std::vector<std::string> StepLines(const velmo::config::RunResult& r) {
  std::vector<std::string> lines;
  for (const auto& s : r.steps)
    lines.push_back(s.command + "=" + s.answer + (s.ok ? " ok " : " not ok ") +
                    std::to_string(s.ms) + " ms at " + std::to_string(s.rate));
  return lines;
}

// A port found by the walk alone (as --port auto finds it, waiting while
// other ports are walked) goes on from AT&F on the same connection: the
// line sees exactly what a whole run sends from there, with the same
// pauses, and nothing in between; what came in during the wait is not
// taken for an answer.
TEST(ModemConfigTest, ARunGoingOnFromItsWalkIsTheWholeRunWithoutAWalkAgain) {
  const struct {
    const char* name;
    velmo::sim::Rate starts_at;
    int rate_index;
    void (*arm)(ModemFaults&, CScriptedSerial&);
  } cases[] = {
      {"typical", 9600, 2, [](ModemFaults&, CScriptedSerial&) {}},
      {"found at 19200, to 4800, advisory", 19200, 1,
       [](ModemFaults& f, CScriptedSerial&) { f.answers["AT&S0"] = Framed("ERROR"); }},
      {"rate refused", 115200, 0, [](ModemFaults& f, CScriptedSerial&) { f.refuse_ipr = true; }},
      {"reopen at the target rate refused", 9600, 0,
       [](ModemFaults&, CScriptedSerial& l) { l.faults.refused_rates = {2400}; }},
      {"no SIM", 2400, 2,
       [](ModemFaults& f, CScriptedSerial&) { f.no_sim = ModemFaults::NoSim::kSetOk; }},
  };
  constexpr Ms kWait = 7000;  // the other ports' walks
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModemFaults faults = Prompt();
    CScriptedSerial whole_line;
    c.arm(faults, whole_line);
    velmo::sim::CScriptedModem whole_modem(whole_line, StartingAt(c.starts_at), faults);
    RecordingUi whole_ui(0, c.rate_index);
    const velmo::config::RunResult whole = RunModemConfiguration(whole_ui, whole_line);

    CScriptedSerial line;
    ModemFaults unused;
    c.arm(unused, line);
    velmo::sim::CScriptedModem modem(line, StartingAt(c.starts_at), faults);
    RecordingUi ui(0, c.rate_index);
    velmo::config::RunResult rest;
    Ms walked = 0;
    {
      CComPort port(1, 9600, line);
      const velmo::config::ProbeResult probe = velmo::config::ProbeModem(port);
      ASSERT_EQ(probe.found_rate, c.starts_at);
      walked = line.Now();
      EXPECT_EQ(probe.duration_ms, walked);
      line.Feed(walked + 100, Framed("RING"));
      line.Pause(kWait);
      rest = RunModemConfigurationOn(ui, port, probe);
    }
    EXPECT_EQ(line.LiveHandles(), 0u);
    EXPECT_FALSE(ui.Misused());
    EXPECT_EQ(ui.events, whole_ui.events);
    EXPECT_EQ(line.Written(), whole_line.Written());
    EXPECT_EQ(modem.Model().Commands(), whole_modem.Model().Commands());

    // The same records at the same moments, once the wait is taken out.
    std::vector<CScriptedSerial::Record> log = line.Log();
    for (auto it = log.begin(); it != log.end(); ++it) {
      if (it->kind == Kind::kPause && it->at == walked && it->value == kWait) {
        for (auto later = it + 1; later != log.end(); ++later) later->at -= kWait;
        log.erase(it);
        break;
      }
    }
    EXPECT_EQ(LogLines(log), LogLines(whole_line.Log()));

    EXPECT_EQ(rest.outcome, whole.outcome);
    EXPECT_EQ(rest.failure, whole.failure);
    EXPECT_EQ(rest.message, whole.message);
    EXPECT_EQ(rest.failed_command, whole.failed_command);
    EXPECT_EQ(rest.advisory_code, whole.advisory_code);
    EXPECT_EQ(rest.found_rate, whole.found_rate);
    EXPECT_EQ(rest.target_rate, whole.target_rate);
    EXPECT_EQ(StepLines(rest), StepLines(whole));
    EXPECT_EQ(rest.duration_ms, whole.duration_ms) << "the wait is not the run's";
  }
}

// A front end that says more about each box than its text is told the
// result first: after the cursor goes off, before the first box.
TEST(ModemConfigTest, TheResultIsToldBeforeTheBoxes) {
  struct EndIntoEvents : IConfigProgress {
    explicit EndIntoEvents(Events& e) : events(e) {}
    void OnProbeRate(unsigned long) override {}
    void OnStep(const char*) override {}
    void OnRunEnded(const velmo::config::RunResult& r) override {
      events.push_back("ended, advisory " + std::to_string(r.advisory_code));
    }
    Events& events;
  };
  {
    ModemFaults faults = Prompt();
    faults.answers["AT&S0"] = Framed("ERROR");
    Bench b(faults);
    EndIntoEvents progress(b.ui.events);
    RunModemConfiguration(b.ui, b.line, &progress);
    ASSERT_EQ(b.ui.events.size(), 5u);
    EXPECT_EQ(b.ui.events[1], "cursor off");
    EXPECT_EQ(b.ui.events[2], "ended, advisory 3");
    EXPECT_EQ(b.ui.events[3].rfind("advisory: ", 0), 0u);
  }
  {
    CScriptedSerial l;
    RecordingUi u(-1, 2);
    EndIntoEvents progress(u.events);
    RunModemConfiguration(u, l, &progress);
    EXPECT_EQ(u.events, (Events{"ended, advisory 0", Error(velmo::config::kBadPort)}));
  }
}

// Whatever a device sends, a run ends within two minutes.
TEST(ModemConfigTest, AWholeRunIsBoundedWhateverTheDeviceDoes) {
  constexpr Ms kTwoMinutes = 120000;
  // A device that only drips noise, never a line.
  for (Ms drip : {100u, 900u}) {
    CScriptedSerial l;
    l.Feed(0, std::string(200000 / drip, 'x'), drip);
    RecordingUi u;
    const velmo::config::RunResult r = RunModemConfiguration(u, l);
    EXPECT_EQ(r.failure, velmo::config::Failure::kNoModem) << drip;
    EXPECT_LT(l.Now(), kTwoMinutes) << drip;
  }
  // A modem whose every byte takes almost the whole second it may.
  {
    ModemFaults faults = Prompt();
    faults.answer_gap_ms = 999;
    ModemProfile echo_off;
    echo_off.echo = false;
    Bench b(faults, echo_off);
    b.Run();
    EXPECT_LT(b.line.Now(), kTwoMinutes);
  }
  // A port that takes no byte: every write waits its time-out, until the
  // run's own limit ends them all.
  {
    CScriptedSerial l;
    l.faults.write_stalls = true;
    RecordingUi u;
    const velmo::config::RunResult r = RunModemConfiguration(u, l);
    EXPECT_EQ(r.failure, velmo::config::Failure::kNoModem);
    EXPECT_GE(l.Now(), velmo::config::kRunLimitMs);
    EXPECT_LT(l.Now(), kTwoMinutes);
  }
}

}  // namespace

// --first-rate: the walk's first rate, then the others in their order; a
// modem at that rate is found at once, one elsewhere the usual way, only
// later by one silent rate.
TEST(ModemConfigTest, AFirstRateIsTriedFirstAndTheWalkGoesOnWithoutIt) {
  using velmo::config::kProbeRates;
  const std::vector<DWORD> walk(std::begin(kProbeRates), std::end(kProbeRates) - 1);
  const struct {
    DWORD first;
    velmo::sim::Rate modem;  // 0: no modem
    std::vector<DWORD> opened;
    std::uint64_t ms;  // on the line's clock, to the walk's end
  } cases[] = {
      // Found at the first "AT": 150 ms before it, and the answer.
      {115200, 115200, {115200}, 150u + 0u},
      {9600, 115200, walk, 11u * 920u + 150u},
      // 115200 first costs a modem at 19200 one silent rate more.
      {115200, 19200, {115200, 9600, 19200}, 2u * 920u + 150u},
      // Off the list it changes nothing (the console refuses it first).
      {0, 115200, walk, 11u * 920u + 150u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " first, modem at " + std::to_string(c.modem));
    CScriptedSerial line;
    std::unique_ptr<velmo::sim::CScriptedModem> modem;
    if (c.modem != 0) modem = std::make_unique<velmo::sim::CScriptedModem>(line, StartingAt(c.modem), Prompt());
    velmo::config::ProbeResult probe;
    {
      CComPort port(1, 9600, line);
      probe = velmo::config::ProbeModem(port, nullptr, c.first);
    }
    EXPECT_EQ(probe.found_rate, static_cast<DWORD>(c.modem));
    EXPECT_EQ(OpenRates(line), c.opened);
    EXPECT_GE(probe.duration_ms, c.ms);
    EXPECT_LT(probe.duration_ms, c.ms + 400u);
  }
  // No modem: every rate once, the first one first, as long as the walk ever was.
  CScriptedSerial line;
  velmo::config::ProbeResult probe;
  {
    CComPort port(1, 9600, line);
    probe = velmo::config::ProbeModem(port, nullptr, 57600);
  }
  std::vector<DWORD> expected = {57600};
  for (DWORD r : walk)
    if (r != 57600) expected.push_back(r);
  EXPECT_EQ(OpenRates(line), expected);
  EXPECT_EQ(probe.found_rate, 0u);
  EXPECT_EQ(line.Now(), 12u * 920u);
}

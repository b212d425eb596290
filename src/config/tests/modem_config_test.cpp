// The configuration run against a small scripted modem on the virtual clock.
#include "config/modem_config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/texts.h"
#include "scripted_serial.h"
#include "serial/port_texts.h"

namespace {

using Kind = CScriptedSerial::Record::Kind;
using Ms = CScriptedSerial::Ms;

// Answers each command line it hears at its own rate, after `delay` ms.
// A command mapped to "" is not answered at all.
class FakeModem : public IScriptedPeer {
 public:
  DWORD rate = 9600;
  bool echo = true;
  Ms delay = 20;
  int answer_every_nth_at = 1;  // 2: only every second AT is answered
  Ms spacing = 0;                // between the bytes of an answer
  std::map<std::string, std::string> answers;
  // Sent a further `first` ms after the answer to the command.
  std::map<std::string, std::pair<Ms, std::string>> later;

  void OnWrite(CScriptedSerial& line, const std::string& bytes) override {
    if (line.CurrentRate() != rate) return;  // garbage at another rate
    for (char c : bytes) {
      if (c != '\r') {
        pending_ += c;
        continue;
      }
      Answer(line, pending_);
      pending_.clear();
    }
  }

  std::vector<std::string> heard;

 private:
  void Answer(CScriptedSerial& line, const std::string& cmd) {
    heard.push_back(cmd);
    std::string out = echo ? cmd + "\r" : "";
    std::string text = "OK";
    auto it = answers.find(cmd);
    if (it != answers.end()) text = it->second;
    else if (cmd == "ATS0?") text = "001\r\n\r\nOK";
    if (cmd == "AT" && ++at_count_ % answer_every_nth_at != 0) text = "";
    if (cmd.empty()) text = "";
    if (!text.empty()) out += "\r\n" + text + "\r\n";
    line.Feed(line.Now() + delay, out, spacing);
    auto extra = later.find(cmd);
    if (extra != later.end())
      line.Feed(line.Now() + delay + out.size() * spacing + extra->second.first,
                extra->second.second);
    if (text == "OK") {
      if (cmd == "ATE0") echo = false;
      if (cmd == "AT&F") echo = true;
      if (cmd.rfind("AT+IPR=", 0) == 0) rate = std::stoul(cmd.substr(7));
    }
  }

  std::string pending_;
  int at_count_ = 0;
};

class FakeUi : public IConfigUi {
 public:
  int port_index = 0;
  int rate_index = 2;
  int cursor = 0;
  std::vector<std::string> events;

  int GetPortSelection() override { return port_index; }
  int GetRateSelection() override { return rate_index; }
  void DoWaitCursor(int n) override {
    cursor += n;
    events.push_back(n > 0 ? "cursor on" : "cursor off");
  }
  void ShowError(const std::string& t) override { Box("error", t); }
  void ShowAdvisory(const std::string& t) override { Box("advisory", t); }
  void ShowSuccess(const std::string& t) override { Box("success", t); }

 private:
  void Box(const char* kind, const std::string& text) {
    EXPECT_EQ(cursor, 0) << "a box shown under the wait cursor";
    events.push_back(std::string(kind) + ": " + text);
  }
};

using Events = std::vector<std::string>;

std::string Error(const std::string& t) { return "error: " + t; }
std::string NoAnswer(const char* cmd) {
  return Error(std::string(config_text::kNoAnswerPrefix) + cmd);
}
const std::string kSuccess = std::string("success: ") + config_text::kSuccess;

class ModemConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { line.SetPeer(&modem); }
  void Run() {
    RunModemConfiguration(ui, line);
    EXPECT_EQ(line.LiveHandles(), 0u) << "the run left a handle open";
    EXPECT_EQ(ui.cursor, 0);
  }
  std::vector<DWORD> OpenRates() const {
    std::vector<DWORD> rates;
    for (const auto& r : line.LogOf(Kind::kSetState)) rates.push_back(r.value);
    return rates;
  }

  CScriptedSerial line;
  FakeModem modem;
  FakeUi ui;
};

TEST_F(ModemConfigTest, SelectionsMapToPortAndRate) {
  EXPECT_EQ(modem_config::PortFromSelection(0), 1);
  EXPECT_EQ(modem_config::PortFromSelection(254), 255);
  EXPECT_EQ(modem_config::PortFromSelection(-1), 0);
  EXPECT_EQ(modem_config::PortFromSelection(255), 0);  // wraps in 8 bits
  EXPECT_EQ(modem_config::RateFromSelection(0), 2400u);
  EXPECT_EQ(modem_config::RateFromSelection(1), 4800u);
  EXPECT_EQ(modem_config::RateFromSelection(2), 9600u);
  EXPECT_EQ(modem_config::RateFromSelection(3), 0u);
  EXPECT_EQ(modem_config::RateFromSelection(-1), 0u);
}

TEST_F(ModemConfigTest, InvalidSelectionsAreReportedBeforeAnythingIsOpened) {
  const struct {
    int port, rate;
    const char* text;
  } cases[] = {
      {-1, 2, config_text::kBadPort},
      {-1, -1, config_text::kBadPort},  // the port is tested first
      {255, 2, config_text::kBadPort},
      {0, -1, config_text::kBadRate},
      {0, 3, config_text::kBadRate},
  };
  for (const auto& c : cases) {
    CScriptedSerial l;
    FakeUi u;
    u.port_index = c.port;
    u.rate_index = c.rate;
    RunModemConfiguration(u, l);
    EXPECT_EQ(u.events, Events{Error(c.text)});
    EXPECT_TRUE(l.Log().empty());
  }
}

TEST_F(ModemConfigTest, TypicalRunSendsTheSequenceWithExactlyTheFixedPauses) {
  ui.port_index = 2;
  Run();
  EXPECT_EQ(ui.events, (Events{"cursor on", "cursor off", kSuccess}));
  EXPECT_EQ(modem.heard,
            (std::vector<std::string>{"AT", "AT&F", "AT+IPR=9600", "ATE0",
                                      "AT&D0", "AT&S0", "ATS0=1", "ATS0?",
                                      "AT&W"}));
  EXPECT_EQ(line.last_open_name, "COM3");
  EXPECT_EQ(OpenRates(), (std::vector<DWORD>{9600, 9600}));
  EXPECT_EQ(line.Paused(), 2050u);
  // Nine answers, each 20 ms after its command, on top of the pauses.
  EXPECT_EQ(line.Now(), 2050u + 9 * 20u);
}

TEST_F(ModemConfigTest, EveryFailureEndsWithItsOwnText) {
  const struct {
    const char* name;
    void (*arm)(FakeModem&, CScriptedSerial&, FakeUi&);
    std::string box;
  } cases[] = {
      {"port missing",
       [](FakeModem&, CScriptedSerial& l, FakeUi&) {
         l.faults.missing_devices = {"COM1"};
       },
       Error(port_text::kOpen)},
      {"AT&F", [](FakeModem& m, CScriptedSerial&, FakeUi&) { m.answers["AT&F"] = "ERROR"; },
       NoAnswer("AT&F")},
      {"rate command at 4800",
       [](FakeModem& m, CScriptedSerial&, FakeUi& u) {
         m.answers["AT+IPR=4800"] = "ERROR";
         u.rate_index = 1;
       },
       NoAnswer("AT+IPR=4800")},
      {"reopen at the target rate refused",
       [](FakeModem&, CScriptedSerial& l, FakeUi& u) {
         l.faults.refused_rates = {2400};
         u.rate_index = 0;
       },
       Error(port_text::kWriteDcb)},
      {"ATE0", [](FakeModem& m, CScriptedSerial&, FakeUi&) { m.answers["ATE0"] = ""; },
       NoAnswer("ATE0")},
      {"AT&D0", [](FakeModem& m, CScriptedSerial&, FakeUi&) { m.answers["AT&D0"] = "ERROR"; },
       NoAnswer("AT&D0")},
      {"AT&S0 without a line", [](FakeModem& m, CScriptedSerial&, FakeUi&) { m.answers["AT&S0"] = ""; },
       NoAnswer("AT&S0")},
      {"ATS0? without a line", [](FakeModem& m, CScriptedSerial&, FakeUi&) { m.answers["ATS0?"] = ""; },
       NoAnswer("ATS0?")},
      {"no SIM: 000", [](FakeModem& m, CScriptedSerial&, FakeUi&) { m.answers["ATS0?"] = "000\r\n\r\nOK"; },
       Error(config_text::kNoSim)},
      {"no SIM: ERROR", [](FakeModem& m, CScriptedSerial&, FakeUi&) { m.answers["ATS0?"] = "ERROR"; },
       Error(config_text::kNoSim)},
      {"AT&W", [](FakeModem& m, CScriptedSerial&, FakeUi&) { m.answers["AT&W"] = "ERROR"; },
       NoAnswer("AT&W")},
  };
  for (const auto& c : cases) {
    CScriptedSerial l;
    FakeModem m;
    FakeUi u;
    l.SetPeer(&m);
    c.arm(m, l, u);
    RunModemConfiguration(u, l);
    EXPECT_EQ(u.events, (Events{"cursor on", "cursor off", c.box})) << c.name;
    EXPECT_EQ(l.LiveHandles(), 0u) << c.name;
  }
}

TEST_F(ModemConfigTest, PortThatFailsToOpenStopsTheWalkAtOnce) {
  line.faults.missing_devices = {"COM1"};
  Run();
  EXPECT_EQ(line.LogOf(Kind::kOpen).size(), 1u);
  EXPECT_TRUE(line.LogOf(Kind::kWrite).empty());
}

TEST_F(ModemConfigTest, RateRefusedLaterInTheWalkEndsTheRunThere) {
  modem.rate = 115200;
  line.faults.refused_rates = {2400};
  Run();
  EXPECT_EQ(ui.events.back(), Error(port_text::kWriteDcb));
  EXPECT_EQ(OpenRates(), (std::vector<DWORD>{9600, 19200}));
  EXPECT_EQ(line.LogOf(Kind::kOpen).size(), 3u);
}

TEST_F(ModemConfigTest, NoModemTriesEveryRateTwiceThenGivesUp) {
  modem.rate = 0;  // deaf at every rate
  Run();
  EXPECT_EQ(ui.events, (Events{"cursor on", "cursor off",
                               Error(config_text::kNoModem)}));
  const std::vector<DWORD> walk(std::begin(modem_config::kProbeRates),
                                std::end(modem_config::kProbeRates) - 1);
  EXPECT_EQ(OpenRates(), walk);
  std::string two_at_per_rate;
  for (int i = 0; i < 24; ++i) two_at_per_rate += "AT\r";
  EXPECT_EQ(line.Written(), two_at_per_rate);
  EXPECT_EQ(line.LogOf(Kind::kClose).size(), 12u);
  // Per rate: two commands of 150 ms pauses and a 300 ms wait, then 20 ms.
  EXPECT_EQ(line.Now(), 12u * 920u);
}

TEST_F(ModemConfigTest, ModemOnlyAt115200IsFoundAfterElevenRates) {
  modem.rate = 115200;
  Run();
  EXPECT_EQ(ui.events.back(), kSuccess);
  const auto rates = OpenRates();
  ASSERT_EQ(rates.size(), 13u);
  EXPECT_EQ(rates[11], 115200u);
  EXPECT_EQ(rates[12], 9600u);  // reopened at the target rate
  // Eleven silent rates, 920 ms each, before the usual run.
  EXPECT_EQ(line.Paused(), 11u * (2 * 150u + 20u) + 2050u);
  EXPECT_EQ(line.Now(), 11u * 920u + 2050u + 9 * 20u);
}

TEST_F(ModemConfigTest, ModemAnsweringOnlyTheSecondAtIsFoundAtThatRate) {
  modem.answer_every_nth_at = 2;
  Run();
  EXPECT_EQ(ui.events.back(), kSuccess);
  EXPECT_EQ(OpenRates(), (std::vector<DWORD>{9600, 9600}));
  EXPECT_EQ(modem.heard[0], "AT");
  EXPECT_EQ(modem.heard[1], "AT");
  EXPECT_EQ(modem.heard[2], "AT&F");
}

TEST_F(ModemConfigTest, UnconfirmedDsrCommandGivesTheAdvisoryBeforeSuccess) {
  const struct {
    const char* answer;
    int rate_index;
    int code;
  } cases[] = {{"ERROR", 0, 1}, {"ok", 1, 2}, {"OK ", 2, 3}};
  for (const auto& c : cases) {
    CScriptedSerial l;
    FakeModem m;
    FakeUi u;
    l.SetPeer(&m);
    m.answers["AT&S0"] = c.answer;
    u.rate_index = c.rate_index;
    RunModemConfiguration(u, l);
    EXPECT_EQ(u.events,
              (Events{"cursor on", "cursor off",
                      "advisory: " + modem_config::FormatAdvisory(c.code),
                      kSuccess}))
        << c.answer;
  }
}

TEST_F(ModemConfigTest, AdvisoryTextCarriesTheRateCodeInEveryRow) {
  EXPECT_EQ(modem_config::RateCode(2400), 1);
  EXPECT_EQ(modem_config::RateCode(4800), 2);
  EXPECT_EQ(modem_config::RateCode(9600), 3);
  EXPECT_EQ(modem_config::RateCode(19200), 4);
  EXPECT_EQ(
      modem_config::FormatAdvisory(1),
      "Ваш модем не поддерживает команду AT&S0.\n"
      "В этом случае необходимо настроить вычислитель следующим образом:\n\n"
      "ТОРН-1: параметр 006 (для интерфейса №1) или 032 (для интерфейса №2) равен 4100000;\n"
      "ТОРН-2: параметр 006 (для интерфейса №1) или 032 (для интерфейса №2) равен 4100000;\n"
      "ТОРН-3: параметр 006 равен 4100000;\n"
      "ТОРН-4М: параметр 006 (для интерфейса №1) или 032 (для интерфейса №2) равен 41000000;\n"
      "ТОРН-4: параметр 0006 (для интерфейса №1) или 0032 (для интерфейса №2) равен 41000000.");
}

TEST_F(ModemConfigTest, UnconfirmedAutoAnswerIsRecoveredFrom) {
  modem.answers["ATS0=1"] = "";
  Run();
  EXPECT_EQ(ui.events, (Events{"cursor on", "cursor off", kSuccess}));
  EXPECT_EQ(modem.heard[6], "ATS0=1");
  EXPECT_EQ(modem.heard[7], "");  // the lone CR
  EXPECT_EQ(modem.heard[8], "ATS0?");
  EXPECT_EQ(line.Paused(), 2050u + 1200u);
  // 8 answered commands, and the 5000 ms wait for the one that was not.
  EXPECT_EQ(line.Now(), 2050u + 1200u + 8 * 20u + 5000u);
}

TEST_F(ModemConfigTest, SecondRunFindsTheModemAtItsNewRate) {
  ui.rate_index = 1;
  Run();
  ASSERT_EQ(ui.events.back(), kSuccess);
  EXPECT_EQ(modem.rate, 4800u);

  CScriptedSerial second;
  second.SetPeer(&modem);
  FakeUi again;
  again.rate_index = 1;
  RunModemConfiguration(again, second);
  EXPECT_EQ(again.events.back(), kSuccess);
  std::vector<DWORD> rates;
  for (const auto& r : second.LogOf(Kind::kSetState)) rates.push_back(r.value);
  EXPECT_EQ(rates, (std::vector<DWORD>{9600, 19200, 2400, 4800, 4800}));
}

TEST_F(ModemConfigTest, ModemThatHangsUpMidRunEndsWithThatStepsText) {
  line.faults.hangup_at = 430;  // after AT&F is sent, before its answer
  Run();
  EXPECT_EQ(ui.events.back(), NoAnswer("AT&F"));
  EXPECT_LT(line.Now(), 2000u);
}

// The final OK of the S0 read-back, coming late, is taken off the line with
// its answer: it must not pass for the answer to AT&W, which was ERROR.
TEST_F(ModemConfigTest, LateFinalResultIsNotTakenForTheNextAnswer) {
  for (Ms late : {0u, 700u, 950u}) {
    CScriptedSerial l;
    FakeModem m;
    m.answers["ATS0?"] = "001";
    m.later["ATS0?"] = {late, "\r\nOK\r\n"};
    m.answers["AT&W"] = "ERROR";
    l.SetPeer(&m);
    FakeUi u;
    RunModemConfiguration(u, l);
    EXPECT_EQ(u.events.back(), NoAnswer("AT&W")) << late;
  }
}

TEST_F(ModemConfigTest, SlowSendingModemsAnswersStayWithTheirCommands) {
  modem.spacing = 40;  // every byte of every answer 40 ms after the last
  modem.answers["AT&W"] = "ERROR";
  ui.rate_index = 0;
  Run();
  EXPECT_EQ(ui.events.back(), NoAnswer("AT&W"));
}

// An incoming call rings while the modem is configured: the RING (and other
// unsolicited lines) before an answer that the run reads itself is not that
// answer.
TEST_F(ModemConfigTest, UnsolicitedLinesBeforeAReadAnswerArePassedOver) {
  for (const char* urc : {"RING", "+CRING: VOICE", "+CLIP: \"+4912345\",145",
                          "+CREG: 1", "+CPIN: READY", "Call Ready", "SMS Ready",
                          "RDY", "^SYSSTART", "+CMTI: \"SM\",3", "+CIEV: 7,1",
                          "+CGREG: 1"}) {
    CScriptedSerial l;
    FakeModem m;
    m.answers["AT&S0"] = std::string(urc) + "\r\n\r\nOK";
    m.answers["ATS0?"] = std::string(urc) + "\r\n\r\nRING\r\n\r\n001\r\n\r\nOK";
    l.SetPeer(&m);
    FakeUi u;
    const modem_config::RunResult r = RunModemConfiguration(u, l);
    EXPECT_EQ(u.events, (Events{"cursor on", "cursor off", kSuccess})) << urc;
    EXPECT_EQ(r.outcome, modem_config::Outcome::kConfigured) << urc;
  }
}

TEST_F(ModemConfigTest, ResultValueNamesWhatHappened) {
  modem.rate = 19200;
  modem.answers["AT&S0"] = "ERROR";
  ui.rate_index = 1;
  const modem_config::RunResult r = RunModemConfiguration(ui, line);
  EXPECT_EQ(r.outcome, modem_config::Outcome::kConfiguredWithAdvisory);
  EXPECT_EQ(r.advisory_code, 2);
  EXPECT_EQ(r.found_rate, 19200u);
  EXPECT_EQ(r.target_rate, 4800u);
  EXPECT_EQ(r.duration_ms, line.Now());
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

  FakeUi bad;
  bad.port_index = -1;
  const modem_config::RunResult sel = RunModemConfiguration(bad, line);
  EXPECT_EQ(sel.outcome, modem_config::Outcome::kBadSelection);
  EXPECT_EQ(sel.failure, modem_config::Failure::kBadPort);

  CScriptedSerial missing;
  missing.faults.missing_devices = {"COM1"};
  FakeUi u;
  const modem_config::RunResult open = RunModemConfiguration(u, missing);
  EXPECT_EQ(open.failure, modem_config::Failure::kOpen);
  EXPECT_EQ(open.message, port_text::kOpen);
}

// Whatever a device sends, a run ends within two minutes.
TEST_F(ModemConfigTest, AWholeRunIsBoundedWhateverTheDeviceDoes) {
  constexpr Ms kTwoMinutes = 120000;
  // A device that only drips noise, never a line.
  for (Ms drip : {100u, 900u}) {
    CScriptedSerial l;
    l.Feed(0, std::string(200000 / drip, 'x'), drip);
    FakeUi u;
    const modem_config::RunResult r = RunModemConfiguration(u, l);
    EXPECT_EQ(r.failure, modem_config::Failure::kNoModem) << drip;
    EXPECT_LT(l.Now(), kTwoMinutes) << drip;
  }
  // A modem whose every byte takes almost the whole second it may.
  {
    CScriptedSerial l;
    FakeModem m;
    m.spacing = 999;
    m.echo = false;
    l.SetPeer(&m);
    FakeUi u;
    RunModemConfiguration(u, l);
    EXPECT_LT(l.Now(), kTwoMinutes);
  }
  // A port that takes no byte: every write waits its time-out, until the
  // run's own limit ends them all.
  {
    CScriptedSerial l;
    l.faults.write_stalls = true;
    FakeUi u;
    const modem_config::RunResult r = RunModemConfiguration(u, l);
    EXPECT_EQ(r.failure, modem_config::Failure::kNoModem);
    EXPECT_GE(l.Now(), modem_config::kRunLimitMs);
    EXPECT_LT(l.Now(), kTwoMinutes);
  }
}

}  // namespace

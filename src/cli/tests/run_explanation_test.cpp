// The plain-words lines after the run's texts, from real runs against the
// simulated modem on the scripted line (virtual clock): every way a run can
// end, and what each line must say of it.
#include "cli/run_explanation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "config/modem_config.h"
#include "recording_ui.h"
#include "scripted_modem.h"
#include "scripted_serial.h"

namespace {

using velmo::config::Failure;
using velmo::config::Outcome;
using velmo::config::RunResult;
using velmo::sim::ModemFaults;
using velmo::sim::ModemProfile;
using velmo::cli::ExplainAdvisory;
using velmo::cli::ExplainOutcome;
using velmo::test::RecordingUi;

// Puts text in the form in which a modem sends a result line, with CR LF before and after it:
// ERROR goes out as CR LF ERROR CR LF.
std::string Framed(const std::string& text) { return "\r\n" + text + "\r\n"; }

// What one run is set up with: the modem (absent: nothing on the line), its
// faults and stored profile, the line's faults, the selections.
struct Bench {
  // The defaults describe a run that succeeds, so a case need change only what it is about.
  bool modem = true;
  ModemFaults faults;
  ModemProfile profile;
  CScriptedSerial::Faults line;
  // Index into the port choices: 0 is COM1, and -1 stands for nothing chosen.
  int port_index = 0;
  // 0 is 2400, 1 is 4800 and 2 is 9600 bit/s; a value past these, such as the 5 used below, ends
  // the run with kBadRate.
  int rate_index = 2;  // 9600
};

// Plays one run from start to end and returns its result. The line gets its faults first, then the
// modem is attached to it, then the run starts with the selections the UI holds. The modem is
// built on the line and destroyed before it, since locals go in reverse order.
RunResult RunOn(const Bench& s) {
  CScriptedSerial line;
  line.faults = s.line;
  ModemFaults faults = s.faults;
  // A delay of 0 counts as not set and becomes 20 ms, in a copy so the bench stays as given. A
  // case with its own delay, such as 400 ms, keeps it.
  if (faults.delay_ms == 0) faults.delay_ms = 20;
  std::unique_ptr<velmo::sim::CScriptedModem> modem;
  if (s.modem) modem = std::make_unique<velmo::sim::CScriptedModem>(line, s.profile, faults);
  RecordingUi ui(s.port_index, s.rate_index);
  return RunModemConfiguration(ui, line);
}

// A line an engineer who reads no Russian can read, on one line.
void ExpectOnePlainLine(const std::string& line) {
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  // The loop variable must be unsigned: where plain char is signed, a byte such as 0xF3 would be
  // negative and pass the test.
  for (unsigned char c : line) ASSERT_LT(c, 0x80) << "not plain ASCII: " << line;
  EXPECT_EQ(line.back(), '.') << line;
}

// One way for a run to end: how to bring it about, the failure it must give, and the text its
// explanation must and must not hold. The second list catches a line that blames the wrong cause.
struct Case {
  const char* name;
  Bench setup;
  Failure failure;
  std::vector<std::string> says;      // each somewhere in the outcome's line
  std::vector<std::string> not_says;  // none of these in it
};

// Starts from the defaults and lets arm change what the case needs. A plain function pointer is
// enough because the lambdas capture nothing, and each case can then be written inside the table.
Bench With(void (*arm)(Bench&)) {
  Bench s;
  arm(s);
  return s;
}

TEST(RunExplanationTest, EachWayARunEndsIsExplainedFromItsResult) {
  const Case cases[] = {
      {"configured where it was found",
       Bench{},
       Failure::kNone,
       {"Done: the modem now works at 9600 bit/s", "DSR held on", "stored"},
       {"found at"}},
      {"configured at another rate than found",
       With([](Bench& s) {
         s.profile.rate = 115200;
         s.rate_index = 0;
       }),
       Failure::kNone,
       {"works at 2400 bit/s (it was found at 115200 bit/s)"},
       {}},
      {"no port chosen",
       With([](Bench& s) { s.port_index = -1; }),
       Failure::kBadPort,
       {"1 to 255", "--device"},
       {}},
      {"no rate chosen",
       With([](Bench& s) { s.rate_index = 5; }),
       Failure::kBadRate,
       {"--rate 2400, 4800 or 9600"},
       {}},
      {"the driver refuses a rate of the search",
       With([](Bench& s) {
         s.profile.rate = 4800;  // the walk goes past 9600 and 19200 to 2400
         // The search meets 2400 before 4800, so the refusal ends it with the modem still unfound.
         s.line.refused_rates = {2400};
         // This error number is not one that tells of a lost device, so the blame falls on the
         // rate.
         s.line.system_error = 22;
       }),
       Failure::kOpen,
       {"opened for the search at 9600 bit/s but not at 2400 bit/s",
        "the adapter or its driver may not take that rate"},
       {}},
      // The open after a step fails for want of the adapter, not of the
      // rate: its error number or the lost line says so.
      {"the adapter pulled out during the search",
       With([](Bench& s) {
         s.profile.rate = 4800;
         s.line.refused_rates = {2400};
         // Same modem and same refused rate as the case before; only the error number changes, and
         // with it the cause named, from the rate to the adapter.
         s.line.system_error = ENODEV;
       }),
       Failure::kOpen,
       {"opened for the search at 9600 bit/s but not at 2400 bit/s",
        "the adapter was pulled out or lost power (its device is gone"},
       {"may not take that rate"}},
      {"the adapter's device node gone",
       With([](Bench& s) {
         s.profile.rate = 4800;
         s.line.refused_rates = {2400};
         s.line.system_error = ENOENT;
       }),
       Failure::kOpen,
       {"the adapter was pulled out or lost power (its device is gone"},
       {"may not take that rate"}},
      {"the adapter's line hung up",
       With([](Bench& s) {
         s.profile.rate = 4800;
         s.line.refused_rates = {2400};
         // EIO is told apart from the two cases before: the device still exists but its line is
         // hung up.
         s.line.system_error = EIO;
       }),
       Failure::kOpen,
       {"the adapter was pulled out or lost power (its device is still there, but its line "
        "is hung up)"},
       {"may not take that rate"}},
      {"the line lost in the search, then an open refused",
       With([](Bench& s) {
         s.profile.rate = 4800;
         // The line is lost from the start, before the refused open. EINVAL by itself would not
         // point at a lost adapter, so the explanation has to rest on the lost line, which it
         // places at 9600 bit/s, where the search began.
         s.line.hangup_at = 0;
         s.line.refused_rates = {2400};
         s.line.system_error = EINVAL;
       }),
       Failure::kOpen,
       {"the adapter was pulled out or lost power (its line was lost at 9600 bit/s)"},
       {"may not take that rate"}},
      {"the port gone when it is opened again at the new rate",
       With([](Bench& s) {
         // The modem is found at 9600, so the search never tries 2400. The refusal comes only when
         // the port is opened again after AT+IPR=2400 was confirmed; the modem has switched by
         // then, which is why a new run is said to find it at 2400.
         s.line.refused_rates = {2400};
         s.line.system_error = ENODEV;
         s.rate_index = 0;
       }),
       Failure::kOpen,
       {"confirmed AT+IPR=2400 at 9600 bit/s", "the adapter was pulled out or lost power",
        "a new run finds the modem at 2400 bit/s"},
       {}},
      // A network port fails with no system error: its own line names the
      // server's fault, and the adapter is not blamed for it.
      {"a network port fails at a rate of the search",
       With([](Bench& s) {
         // system_error is left at its default, so there is no error number to take a cause from,
         // and neither adapter nor driver may be named.
         s.profile.rate = 4800;
         s.line.refused_rates = {2400};
       }),
       Failure::kOpen,
       {"opened for the search at 9600 bit/s but not at 2400 bit/s", "the search stops there"},
       {"adapter", "driver"}},
      // A network server's refusal of one rate is passed over: the walk goes
      // on, and the line names what it passed over.
      {"a server that cannot set two rates of the search",
       With([](Bench& s) {
         s.profile.rate = 57600;
         s.line.refused_rates = {14400, 28800};
         // This flag turns a refused rate from the end of the search into a step it skips. Without
         // it, 14400 would stop the walk before the modem at 57600 is found.
         s.line.only_rate_refused = true;
       }),
       Failure::kNone,
       {"(it was found at 57600 bit/s)",
        "The search passed over 14400 bit/s and 28800 bit/s, which the server could not set."},
       {}},
      {"a server that cannot set a rate, and no modem",
       With([](Bench& s) {
         s.modem = false;
         // With no modem the search goes through every rate, so it reaches 600 too; the skipped
         // rate is told beside the usual finding that nothing answered.
         s.line.refused_rates = {600};
         s.line.only_rate_refused = true;
       }),
       Failure::kNoModem,
       {"Nothing came back to AT",
        "The search passed over 600 bit/s, which the server could not set."},
       {}},
      {"the port does not open again at the new rate",
       With([](Bench& s) {
         s.line.refused_rates = {2400};
         s.rate_index = 0;
       }),
       Failure::kOpen,
       {"confirmed AT+IPR=2400 at 9600 bit/s", "now works at 2400 bit/s",
        "a new run finds the modem at 2400 bit/s"},
       {}},
      {"nothing on the port",
       With([](Bench& s) { s.modem = false; }),
       Failure::kNoModem,
       {"Nothing came back to AT at any of the 12 rates", "300 bit/s to 115200 bit/s",
        "--port auto"},
       {}},
      {"something that answers AT, but never with OK",
       With([](Bench& s) { s.faults.answers["AT"] = Framed("ERROR"); }),
       Failure::kNoModem,
       {"At 9600 bit/s the modem answered ERROR to AT", "not as a modem ready"},
       {"Nothing came back"}},
      {"only rings to AT at every rate",
       With([](Bench& s) { s.faults.answers["AT"] = Framed("RING"); }),
       Failure::kNoModem,
       {"Nothing came back to AT at any of the 12 rates"},
       {"answers, but not as a modem"}},
      {"line noise to AT at every rate",
       With([](Bench& s) { s.faults.answers["AT"] = Framed("\xF3"); }),
       Failure::kNoModem,
       {"At 9600 bit/s only unreadable bytes came back (\"[F3]\") to AT"},
       {"Nothing came back"}},
      // Bytes that never made a line are still told: what they were, at
      // which rate, and a slow modem apart from noise.
      {"a slow modem: echo and OK after the search's wait",
       With([](Bench& s) { s.faults.echo_delay_ms = 400; }),
       Failure::kNoModem,
       {"At 9600 bit/s the echo of AT and its OK came back only after the search had "
        "stopped waiting", "slower than the search", "0.4 s at 9600 bit/s"},
       {"Nothing came back", "the modem is off", "unreadable"}},
      {"an echo at once, its OK too late",
       With([](Bench& s) { s.faults.delay_ms = 400; }),
       Failure::kNoModem,
       {"At 9600 bit/s the echo of AT came back, but its OK only after the search"},
       {"Nothing came back", "the modem is off"}},
      {"an echo and never an OK",
       With([](Bench& s) { s.faults.answers["AT"] = ""; }),
       Failure::kNoModem,
       {"At 9600 bit/s only the echo of AT came back, no OK"},
       {"Nothing came back", "the modem is off"}},
      {"noise without a line to AT",
       With([](Bench& s) {
         // Twelve noise bytes meet AT and no line ever forms from them, so the explanation must
         // quote the bytes and not speak of an echo.
         s.faults.noise_at = "AT";
         s.faults.noise_bytes = 12;
       }),
       Failure::kNoModem,
       {"At 9600 bit/s only unreadable bytes came back to AT (\"", "never a line"},
       {"Nothing came back", "the modem is off", "echo"}},
      {"a port whose line is gone",
       With([](Bench& s) { s.line.hangup_at = 0; }),
       Failure::kNoModem,
       {"Every AT failed at once", "pulled out"},
       {"Nothing came back"}},
      {"AT&F refused",
       With([](Bench& s) { s.faults.answers["AT&F"] = Framed("ERROR"); }),
       Failure::kCommand,
       {"AT&F (load the factory profile) was not confirmed", "the modem answered ERROR",
        "refuses to load its factory profile"},
       {}},
      {"AT&F answered with another line",
       With([](Bench& s) { s.faults.answers["AT&F"] = Framed("CONNECT"); }),
       Failure::kCommand,
       {"the line \"CONNECT\" came back in place of OK", "switch it off and on"},
       {"refuses"}},
      {"AT&F answered with an OK the connection does not take",
       With([](Bench& s) { s.faults.answers["AT&F"] = Framed("Ok"); }),
       Failure::kCommand,
       {"the line \"Ok\" came back in place of OK", "switch it off and on"},
       {"refuses"}},
      {"AT&F answered with line noise",
       With([](Bench& s) { s.faults.answers["AT&F"] = Framed("\xF3\x81~"); }),
       Failure::kCommand,
       {"only unreadable bytes came back (\"[F3][81]~\")"},
       {}},
      {"the connection lost while AT&F's answer is awaited",
       With([](Bench& s) { s.line.hangup_at = 430; }),
       Failure::kCommand,
       {"AT&F", "the connection was lost", "pulled out"},
       {"nothing came back"}},
      {"a modem that refuses the rate",
       With([](Bench& s) {
         s.faults.refuse_ipr = true;
         s.rate_index = 1;
       }),
       Failure::kCommand,
       {"AT+IPR=4800 (fix the line rate at 4800 bit/s) was not confirmed",
        "the modem answered ERROR", "refuses 4800 bit/s as its fixed line rate", "--rate"},
       {}},
      {"no answer to the rate command",
       With([](Bench& s) { s.faults.answers["AT+IPR=9600"] = ""; }),
       Failure::kCommand,
       {"AT+IPR=9600", "nothing came back", "switch to the new rate before they answer"},
       {}},
      {"a modem that says OK to the rate but stays where it was",
       With([](Bench& s) {
         // The canned OK stands in for the command, so the modem stays at 9600 while the run moves
         // on to 4800. The break shows one step later: ATE0 gets no answer there, and the
         // explanation must trace it back to the rate command.
         s.faults.answers["AT+IPR=4800"] = Framed("OK");  // and nothing is changed
         s.rate_index = 1;
       }),
       Failure::kCommand,
       {"ATE0 (switch the command echo off) was not confirmed",
        "confirmed AT+IPR=4800 at 9600 bit/s but does not answer at 4800 bit/s"},
       {}},
      {"AT&D0 refused",
       With([](Bench& s) { s.faults.answers["AT&D0"] = Framed("ERROR"); }),
       Failure::kCommand,
       {"AT&D0 (ignore DTR) was not confirmed", "answered ERROR", "does not take this setting"},
       {}},
      {"AT&D0 refused in lower case",
       With([](Bench& s) { s.faults.answers["AT&D0"] = Framed("error"); }),
       Failure::kCommand,
       {"the modem answered ERROR.", "does not take this setting"},
       {"\"error\""}},
      {"no line after AT&S0",
       With([](Bench& s) { s.faults.answers["AT&S0"] = ""; }),
       Failure::kCommand,
       {"AT&S0 (hold DSR on) was not confirmed", "nothing came back", "still answers ERROR",
        "stopped answering at 9600 bit/s"},
       {}},
      {"only a ring after AT&S0",
       With([](Bench& s) { s.faults.answers["AT&S0"] = Framed("RING"); }),
       Failure::kCommand,
       {"only the unsolicited line \"RING\" came back", "once it is quiet"},
       {}},
      {"no line after ATS0?",
       With([](Bench& s) { s.faults.answers["ATS0?"] = ""; }),
       Failure::kCommand,
       {"ATS0? (read the auto-answer setting back) was not confirmed", "nothing came back"},
       {}},
      {"no SIM card, S0 refused",
       With([](Bench& s) { s.faults.no_sim = ModemFaults::NoSim::kSetError; }),
       Failure::kNoSim,
       {"ATS0? read the auto-answer setting back as \"000\", not 1",
        "ATS0=1 was not confirmed (the modem answered ERROR)",
        "without a SIM card", "PIN", "--check"},
       {}},
      {"no SIM card, S0 taken but not kept",
       With([](Bench& s) { s.faults.no_sim = ModemFaults::NoSim::kSetOk; }),
       Failure::kNoSim,
       {"back as \"000\", not 1", "SIM card"},
       {"ATS0=1 was not confirmed"}},
      {"AT&W refused",
       With([](Bench& s) { s.faults.answers["AT&W"] = Framed("ERROR"); }),
       Failure::kCommand,
       {"AT&W (store the profile) was not confirmed", "refuses to store its profile"},
       {}},
      {"AT&W refused with an extended error",
       With([](Bench& s) { s.faults.answers["AT&W"] = Framed("+CME ERROR: 10"); }),
       Failure::kCommand,
       {"the modem answered \"+CME ERROR: 10\"", "refuses to store"},
       {}},
      {"AT&W refused with a blank after ERROR",
       With([](Bench& s) { s.faults.answers["AT&W"] = Framed("ERROR "); }),
       Failure::kCommand,
       {"the modem answered \"ERROR \"", "refuses to store"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = RunOn(c.setup);
    // The wording is checked only once the run has ended as meant. A wrong failure leaves the test
    // here, and the cases after it are not run.
    ASSERT_EQ(result.failure, c.failure);
    const std::string line = ExplainOutcome(result);
    ASSERT_FALSE(line.empty());
    ExpectOnePlainLine(line);
    for (const std::string& part : c.says) EXPECT_NE(line.find(part), std::string::npos)
        << "missing \"" << part << "\" in: " << line;
    for (const std::string& part : c.not_says) EXPECT_EQ(line.find(part), std::string::npos)
        << "unexpected \"" << part << "\" in: " << line;
    // None of these runs ends with the advisory, and an empty string is how ExplainAdvisory says
    // so.
    EXPECT_EQ(ExplainAdvisory(result), "") << "no advisory was shown";
  }
}

TEST(RunExplanationTest, APortThatCannotBeOpenedIsLeftToTheOpenFailureLine) {
  // COM1 is what port index 0 opens, so not even the first open succeeds. ExplainOutcome answers
  // with an empty string, unlike the kOpen cases above, where the port had opened at 9600 before a
  // later rate was refused.
  const RunResult result = RunOn(With([](Bench& s) { s.line.missing_devices = {"COM1"}; }));
  ASSERT_EQ(result.failure, Failure::kOpen);
  EXPECT_EQ(ExplainOutcome(result), "");
}

// The advisory's values carry the rate code: five zeros after it for the
// first three models, six for the last two.
TEST(RunExplanationTest, TheAdvisoryNamesWhatTheModemSaidAndWhatToSet) {
  // The rate code is the index plus one: index 1 is 4800 bit/s, code 2, which gives 4200000 with
  // five zeros and 42000000 with six.
  const struct {
    const char* answer;
    int rate_index;
    std::vector<std::string> says;
  } cases[] = {
      {"ERROR", 0,
       {"answered AT&S0 (hold DSR on) with ERROR, not OK, so DSR may not be held on", "parameter 006 (interface 1)",
        "032 (interface 2) = 4100000", "TORN-3 parameter 006 = 4100000",
        "TORN-4M parameter 006 (interface 1) or 032 (interface 2) = 41000000",
        "TORN-4 parameter 0006 (interface 1) or 0032 (interface 2) = 41000000",
        "the 1 after the 4 is the code of the line rate: 1 means 2400 bit/s"}},
      {"ok", 1, {"with \"ok\" in lower case", "= 4200000", "2 means 4800 bit/s"}},
      {"Ok", 1, {"with \"Ok\", not OK", "= 4200000"}},
      {"error", 2, {"with ERROR, not OK", "= 4300000"}},
      {"+CME ERROR: 4", 2, {"with \"+CME ERROR: 4\"", "= 43000000", "3 means 9600 bit/s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Bench s;
    // Each of these answers lets the run finish with the advisory, whereas silence or only RING at
    // the same command ends it with kCommand in the table of the first test.
    s.faults.answers["AT&S0"] = Framed(c.answer);
    s.rate_index = c.rate_index;
    const RunResult result = RunOn(s);
    ASSERT_EQ(result.outcome, Outcome::kConfiguredWithAdvisory);
    const std::string line = ExplainAdvisory(result);
    ExpectOnePlainLine(line);
    for (const std::string& part : c.says)
      EXPECT_NE(line.find(part), std::string::npos) << "missing \"" << part << "\" in: " << line;
    // The outcome's line is checked as well: the run counts as done, but it must not claim that
    // DSR is held on when the advisory says otherwise.
    const std::string done = ExplainOutcome(result);
    EXPECT_NE(done.find("does not hold DSR on"), std::string::npos) << done;
    EXPECT_EQ(done.find("DSR held on"), std::string::npos) << done;
  }
}

}  // namespace

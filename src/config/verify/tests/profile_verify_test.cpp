// The verification after a real configuration run, against the simulated
// modem's families on the virtual clock: each way a profile is lost, the
// modem that keeps it all, the modem that cannot say, and the bounds of the
// wait for a restarted modem.
#include "config/verify/profile_verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/modem_config.h"
#include "config/verify/verify_format.h"
#include "scripted_modem.h"

namespace {

using namespace velmo::config::verify;
using velmo::config::RunResult;
using velmo::sim::ModemFaults;
using velmo::sim::ModemProfile;
using velmo::sim::ModemTraits;
using Kind = CScriptedSerial::Record::Kind;
using Ms = CScriptedSerial::Ms;

// The modem a case starts from, before the run configures it. Left at its defaults it is at 9600
// and keeps everything, which is what the first case relies on.
struct Modem {
  velmo::sim::Rate power_on_rate = 9600;
  ModemTraits traits;
  ModemFaults faults;
};

struct Outcome {
  RunResult run;
  VerifyResult verify;
  // Virtual time on entry to the verification, before the 50 ms send pause of its first command;
  // tests that compare absolute times add that pause themselves.
  Ms verify_started = 0;
};

// The run to `target`, and on its connection the verification.
Outcome RunAndVerify(CScriptedSerial& line, Method method, DWORD target,
                     IConfigProgress* progress = nullptr) {
  Outcome o;
  // The verification has to happen inside this callback, while the run's connection is open. o.run
  // is assigned only when ConfigureModem returns, so the callback works from r instead.
  o.run = velmo::config::ConfigureModem(
      1, target, line, nullptr, [&](const RunResult& r, CComPort& port) {
        // After a failed run, verify keeps its defaults, a verdict of kUnknown and no settings.
        // Asserting run.Configured() tells that apart from a verification that really ended in
        // unknown.
        if (!r.Configured()) return;
        o.verify_started = line.Now();
        // The third field is dsr_expected: a run that ended with an advisory code does not have &S
        // judged. progress is handed to the verification alone, so a log holds none of the run's
        // own steps.
        o.verify = VerifyProfile(port, {method, target, r.advisory_code == 0}, progress);
      });
  return o;
}

// Holds the settings read with a wrong value; those that could not be read are left out. An empty
// set therefore does not mean kept: a modem that answers ERROR to its queries gives an empty set
// too.
std::set<std::string> Differing(const VerifyResult& r) {
  std::set<std::string> out;
  for (const SettingCheck& c : r.settings)
    if (c.reading == Reading::kDiffers) out.insert(SettingKey(c.setting));
  return out;
}

// The pointer leads into r.settings, so r must outlive it unchanged. nullptr means that no check
// was recorded at all, as for &S when it is not expected; a question that went unanswered still
// has its entry.
const SettingCheck* Find(const VerifyResult& r, Setting setting) {
  for (const SettingCheck& c : r.settings)
    if (c.setting == setting) return &c;
  return nullptr;
}

// Starts from a modem that keeps everything and lets the case change just the traits it is about;
// the faults stay at their defaults.
Modem Traits(velmo::sim::Rate power_on, const std::function<void(ModemTraits&)>& set) {
  Modem m;
  m.power_on_rate = power_on;
  set(m.traits);
  return m;
}

// Every modem goes through both methods, since they can disagree: a rate that is not stored goes
// unseen by an ATZ that keeps the line rate, and a stored rate can be undone by an ATZ that
// returns to the factory rate.
TEST(VerifyProfile, EachWayAProfileIsLostAndTheModemsThatKeepIt) {
  using RateStore = ModemTraits::RateStore;
  using AtzRate = ModemTraits::AtzRate;
  const struct {
    const char* name;
    Modem modem;
    Verdict soft;
    std::set<std::string> soft_differs;
    // Not the same as the verdict on the rate: the autobaud modem answers at 9600 and still
    // differs, because AT+IPR? reads 0.
    DWORD soft_back;  // the rate it answers at afterwards
    Verdict reset;
    std::set<std::string> reset_differs;
    DWORD reset_back;
  } cases[] = {
      {"keeps everything", {}, Verdict::kKept, {}, 9600, Verdict::kKept, {}, 9600},
      {"keeps everything, found at 115200", Traits(115200, [](ModemTraits&) {}),
       Verdict::kKept, {}, 9600, Verdict::kKept, {}, 9600},
      {"stores the rate at once",
       Traits(57600, [](ModemTraits& t) { t.rate_store = RateStore::kAtOnce; }),
       Verdict::kKept, {}, 9600, Verdict::kKept, {}, 9600},
      {"rate not stored: back at the factory rate",
       Traits(115200, [](ModemTraits& t) { t.rate_store = RateStore::kNever; }),
       Verdict::kNotKept, {"rate"}, 115200, Verdict::kNotKept, {"rate"}, 115200},
      // ATZ leaves the line as it is, so only the restart shows it.
      {"rate not stored, ATZ keeps the rate in use",
       Traits(19200,
              [](ModemTraits& t) {
                t.rate_store = RateStore::kNever;
                t.atz_rate = AtzRate::kKeep;
              }),
       Verdict::kKept, {}, 9600, Verdict::kNotKept, {"rate"}, 19200},
      // After a power cut it would be fine; a metering computer's ATZ is not.
      {"rate stored, but ATZ resets it",
       Traits(9600,
              [](ModemTraits& t) {
                // The run stores 9600, yet ATZ takes the modem to 57600. The bare AT at 9600 gets
                // no answer, the walk finds the modem at 57600, and the rate is the one setting
                // that differs; echo and S0 are entered as not asked.
                t.atz_rate = AtzRate::kFactory;
                t.factory_rate = 57600;
              }),
       Verdict::kNotKept, {"rate"}, 57600, Verdict::kKept, {}, 9600},
      {"S0 not kept", Traits(9600, [](ModemTraits& t) { t.s0_stored = false; }),
       Verdict::kNotKept, {"s0"}, 9600, Verdict::kNotKept, {"s0"}, 9600},
      {"autobaud at power-on",
       Traits(velmo::sim::kAutobaud,
              [](ModemTraits& t) {
                // This modem answers at whatever rate it is called, so it counts as back at the
                // target rate without a walk. Just the 0 read from AT+IPR? shows that no rate was
                // fixed.
                t.autobaud = true;
                t.rate_store = RateStore::kNever;
              }),
       Verdict::kNotKept, {"rate"}, 9600, Verdict::kNotKept, {"rate"}, 9600},
      // Silent at every rate: nothing shows a setting lost.
      {"never comes back from a restart",
       Traits(9600, [](ModemTraits& t) { t.boot_ms = 3600000; }), Verdict::kKept, {},
       9600, Verdict::kUnknown, {}, 0},
      {"^SYSSTART, several profiles in AT&V",
       Traits(9600,
              [](ModemTraits& t) {
                // Checks the second announcement that IsBootAnnouncement accepts, and that the
                // flags are taken from the active section when AT&V lists several profiles.
                t.boot = ModemTraits::Boot::kSysstart;
                t.profile_layout = ModemTraits::ProfileLayout::kSeveral;
              }),
       Verdict::kKept, {}, 9600, Verdict::kKept, {}, 9600},
      {"no announcement, no AT&V",
       Traits(9600,
              [](ModemTraits& t) {
                // Without an announcement the sign has to be the OK to a poll. Without AT&V,
                // ReadSettings returns before it adds DTR and DSR, and the verdict rests on echo,
                // S0 and rate alone.
                t.boot = ModemTraits::Boot::kNone;
                t.profile_layout = ModemTraits::ProfileLayout::kNone;
              }),
       Verdict::kKept, {}, 9600, Verdict::kKept, {}, 9600},
  };
  for (const auto& c : cases) {
    for (Method method : {Method::kSoft, Method::kReset}) {
      SCOPED_TRACE(std::string(c.name) + ", " + MethodName(method));
      // Line and modem are built anew for each method, because the run changes what the modem
      // stores; a shared one would enter the second pass already configured.
      CScriptedSerial line;
      ModemProfile power_on;
      power_on.rate = c.modem.power_on_rate;
      velmo::sim::CScriptedModem modem(line, power_on, c.modem.faults, {}, c.modem.traits);
      const Outcome o = RunAndVerify(line, method, 9600);
      ASSERT_TRUE(o.run.Configured()) << o.run.message;
      const bool soft = method == Method::kSoft;
      EXPECT_EQ(o.verify.verdict, soft ? c.soft : c.reset);
      // Settings that were not asked read as kUnknown and so stay out of this set. In Judge one
      // differing setting outweighs any unknown ones, so a modem found at another rate is not kept
      // even though its S0 was never read.
      EXPECT_EQ(Differing(o.verify), soft ? c.soft_differs : c.reset_differs);
      EXPECT_EQ(o.verify.came_back_rate, soft ? c.soft_back : c.reset_back);
      EXPECT_EQ(o.verify.method, method);
      // The verification only reloads what was stored; it never stores.
      const std::vector<std::string>& heard = modem.Model().Commands();
      // The one AT&W is the run's own; a second would mean that the verification had overwritten
      // the very profile it is there to test.
      EXPECT_EQ(std::count(heard.begin(), heard.end(), "AT&W"), 1);
      // Commands that do not begin with AT+IPR= pass, the query AT+IPR? among them. Any that sets
      // a rate must set the run's 9600, so the verification may not repair a lost rate.
      for (const std::string& command : heard)
        EXPECT_TRUE(command.rfind("AT+IPR=", 0) != 0 || command == "AT+IPR=9600")
            << command;
    }
  }
}

// Exact times can be expected because the clock is virtual and this modem takes no time to answer:
// what remains are the send pauses and the boot.
TEST(VerifyProfile, WhatIsReadAndHowLongItTakes) {
  // A modem that keeps everything, answering at once: 50 ms before each
  // command, and for the restart its boot time of 2000 ms.
  for (Method method : {Method::kSoft, Method::kReset}) {
    SCOPED_TRACE(MethodName(method));
    CScriptedSerial line;
    velmo::sim::CScriptedModem modem(line);
    // The number of commands the run itself sends to this modem; what follows them is the
    // verification's. A change to the run's sequence has to be matched here.
    const std::size_t run_commands = 9;
    const Outcome o = RunAndVerify(line, method, 9600);
    const std::vector<std::string> heard(modem.Model().Commands().begin() + run_commands,
                                         modem.Model().Commands().end());
    const std::vector<std::string> reads = {"AT", "ATS0?", "AT+IPR?", "AT&V"};
    if (method == Method::kSoft) {
      std::vector<std::string> expected = {"ATZ"};
      expected.insert(expected.end(), reads.begin(), reads.end());
      EXPECT_EQ(heard, expected);
      // Five commands, ATZ and the four reads, each after a 50 ms send pause: 250 ms.
      EXPECT_EQ(o.verify.duration_ms, 5 * 50u);
      EXPECT_EQ(FormatVerify(o.verify),
                (std::vector<std::string>{
                    "after ATZ: the stored profile is in use",
                    "echo (AT): off, as expected",
                    "S0 (ATS0?): 1, as expected",
                    "line rate (AT+IPR?): 9600 bit/s, as expected",
                    "DTR (&D) (AT&V): 0, as expected",
                    "DSR (&S) (AT&V): 0, as expected",
                    "profile: kept",
                }));
    } else {
      // The poll at 1000 ms fell into the boot; RDY came at 2000 ms.
      std::vector<std::string> expected = {"AT+CFUN=1,1"};
      expected.insert(expected.end(), reads.begin(), reads.end());
      // The poll that went out at 1050 ms is not in the list, since a booting modem does not hear
      // it. The next would go out at 2050 ms, but RDY at 2000 ms ends the wait first.
      EXPECT_EQ(heard, expected);
      EXPECT_EQ(o.verify.back_sign, "RDY");
      // Counted from the moment the restart command had gone out, so its own send pause is not
      // part of it.
      EXPECT_EQ(o.verify.back_after_ms, 2000u);
      // The OK to AT+CFUN=1,1 came before any poll had been sent, so Restart records it as the
      // command's answer and not as the sign of return.
      EXPECT_EQ(o.verify.reload_answer, "OK");
      // 50 ms before the restart, 2000 ms of boot and four reads of 50 ms: 2250 ms in all. The
      // pause before the restart counts here, though not in back_after_ms.
      EXPECT_EQ(o.verify.duration_ms, 50u + 2000u + 4 * 50u);
      EXPECT_EQ(FormatVerify(o.verify).front(), "after AT+CFUN=1,1: back after 2000 ms (RDY)");
    }
    EXPECT_FALSE(o.verify.walked);
    EXPECT_EQ(ShortVerdict(o.verify), "kept");
  }
}

// Two settings are lost at once, so the wording and order of the report can be checked: S0 comes
// before the rate because ReadSettings asks for it first.
TEST(VerifyProfile, NotKeptNamesWhatWasReadAndWhatWasExpected) {
  ModemTraits traits;
  traits.s0_stored = false;
  traits.rate_store = ModemTraits::RateStore::kNever;
  traits.autobaud = true;
  CScriptedSerial line;
  ModemProfile power_on;
  power_on.rate = velmo::sim::kAutobaud;
  velmo::sim::CScriptedModem modem(line, power_on, {}, {}, traits);
  // A target other than the usual 9600 shows that the polls, the expected value and the report
  // follow the request.
  const Outcome o = RunAndVerify(line, Method::kReset, 4800);
  ASSERT_TRUE(o.run.Configured());
  // Detecting the rate, it cannot announce itself: our AT is the sign.
  EXPECT_EQ(o.verify.back_sign, "AT");
  const SettingCheck* s0 = Find(o.verify, Setting::kAutoAnswer);
  ASSERT_NE(s0, nullptr);
  EXPECT_EQ(s0->read, "0");
  EXPECT_EQ(s0->expected, "1");
  const SettingCheck* rate = Find(o.verify, Setting::kRate);
  ASSERT_NE(rate, nullptr);
  // A 0 is a value that was read, not a failed reading: Numeric treats only negative numbers as
  // unread. So it is compared with 4800 and differs.
  EXPECT_EQ(rate->read, "0");
  EXPECT_EQ(rate->expected, "4800");
  const std::vector<std::string> lines = FormatVerify(o.verify);
  // Position 0 tells how the modem came back and position 1 is the echo, so S0 and the rate follow
  // at 2 and 3.
  EXPECT_EQ(lines.at(2), "S0 (ATS0?): 0, expected 1");
  EXPECT_EQ(lines.at(3),
            "line rate (AT+IPR?): 0 (the modem detects the rate), expected 4800 bit/s");
  EXPECT_EQ(lines.back(), "profile: not kept (S0, line rate)");
  EXPECT_EQ(ShortVerdict(o.verify), "not kept: S0, line rate");
}

// A modem that separates the lines of its answers by a single CR LF: AT&V
// is read whole, so a &D that AT&W left out is seen, whichever way the
// profile is put back into use.
TEST(VerifyProfile, AnswersSeparatedBySingleCrLfsAreReadWhole) {
  const struct {
    const char* name;
    bool tight;
    // When false, the modem shows &D2 again once the stored profile is back in use, although the
    // run had set &D0.
    bool amp_d_stored;
    Verdict verdict;
    std::set<std::string> differs;
    const char* dtr_line;
  } cases[] = {
      {"single CR LF, &D kept", true, true, Verdict::kKept, {},
       "DTR (&D) (AT&V): 0, as expected"},
      {"single CR LF, &D not stored", true, false, Verdict::kNotKept, {"amp_d"},
       "DTR (&D) (AT&V): 2, expected 0"},
      {"doubled CR LF, &D not stored", false, false, Verdict::kNotKept, {"amp_d"},
       "DTR (&D) (AT&V): 2, expected 0"},
  };
  // The doubled framing serves as the control: the same loss has to give the same report, however
  // the lines are separated.
  for (const auto& c : cases) {
    for (Method method : {Method::kSoft, Method::kReset}) {
      SCOPED_TRACE(std::string(c.name) + ", " + MethodName(method));
      ModemTraits traits;
      traits.tight_framing = c.tight;
      traits.amp_d_stored = c.amp_d_stored;
      CScriptedSerial line;
      velmo::sim::CScriptedModem modem(line, {}, {}, {}, traits);
      const Outcome o = RunAndVerify(line, method, 9600);
      ASSERT_TRUE(o.run.Configured()) << o.run.message;
      EXPECT_EQ(o.verify.verdict, c.verdict);
      EXPECT_EQ(Differing(o.verify), c.differs);
      const std::vector<std::string> lines = FormatVerify(o.verify);
      // The DTR line is searched for by its full text, so a report that left &D out because AT&V
      // was cut short fails here instead of passing as kept.
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.dtr_line), lines.end());
      EXPECT_NE(std::find(lines.begin(), lines.end(), "DSR (&S) (AT&V): 0, as expected"),
                lines.end());
      EXPECT_NE(std::find(lines.begin(), lines.end(), "S0 (ATS0?): 1, as expected"),
                lines.end());
    }
  }
}

// The announcement may come while the next poll waits out its send pause:
// it is the sign, not the OK to the poll that follows it.
TEST(VerifyProfile, AnAnnouncementJustBeforeAPollIsTheSign) {
  // The first poll goes out at 1050 ms and the second is due at 2000 ms, but is written after its
  // 50 ms pause, at 2050. These times lie just before the pause and across it; at 2049 the
  // announcement is still ahead of the write.
  for (Ms boot : {Ms{1999}, Ms{2001}, Ms{2025}, Ms{2049}}) {
    SCOPED_TRACE(boot);
    ModemTraits traits;
    traits.boot_ms = boot;
    CScriptedSerial line;
    velmo::sim::CScriptedModem modem(line, {}, {}, {}, traits);
    const Outcome o = RunAndVerify(line, Method::kReset, 9600);
    ASSERT_TRUE(o.run.Configured());
    EXPECT_EQ(o.verify.back_sign, "RDY");
    // The exact boot time shows that the announcement was read when it came. If the pause were
    // slept through instead of listened through, the times inside it would be reported later.
    EXPECT_EQ(o.verify.back_after_ms, boot);
    EXPECT_EQ(o.verify.verdict, Verdict::kKept);
  }
}

TEST(VerifyProfile, ElsewhereOrNowhereIsFoundWithAtAlone) {
  const struct {
    const char* name;
    // 2000 ms puts the return well inside the 30 s wait, but at a rate the polls do not use;
    // 3600000 ms is an hour, far beyond the wait and the walk.
    std::uint64_t boot_ms;
    DWORD back;
    const char* first_line;
    const char* rate_line;
    Verdict verdict;
    const char* verdict_line;
  } cases[] = {
      {"back at another rate", 2000, 115200,
       "after AT+CFUN=1,1: not back at the target rate within 30 s; the probe walk "
       "finds it at 115200 bit/s",
       "line rate (probe walk): answers at 115200 bit/s, expected 9600 bit/s",
       Verdict::kNotKept, "profile: not kept (line rate)"},
      {"never back", 3600000, 0,
       "after AT+CFUN=1,1: not back at the target rate within 30 s; the probe walk "
       "finds it at no rate",
       "line rate (probe walk): silent at every rate, expected 9600 bit/s",
       Verdict::kUnknown, "profile: unknown (the modem did not come back)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModemTraits traits;
    // The modem starts at 115200 and does not store the run's rate, so the restart takes it back
    // there and the polls at 9600 go unheard.
    traits.rate_store = ModemTraits::RateStore::kNever;
    traits.boot_ms = c.boot_ms;
    CScriptedSerial line;
    ModemProfile power_on;
    power_on.rate = 115200;
    velmo::sim::CScriptedModem modem(line, power_on, {}, {}, traits);
    // Taken before the run, so that adding the run's nine commands gives the index of the first
    // command of the verification.
    const std::size_t before = modem.Model().Commands().size();
    const Outcome o = RunAndVerify(line, Method::kReset, 9600);
    ASSERT_TRUE(o.run.Configured());
    EXPECT_TRUE(o.verify.walked);
    EXPECT_EQ(o.verify.came_back_rate, c.back);
    EXPECT_EQ(o.verify.verdict, c.verdict);
    // Heard at its own rate: the restart, and at most the walk's AT.
    for (std::size_t i = before + 9; i < modem.Model().Commands().size(); ++i) {
      // Queries such as ATS0? must not appear: once the modem is not at the target rate, its
      // settings are entered as not asked, even if the walk has found its rate.
      const std::string& command = modem.Model().Commands()[i];
      EXPECT_TRUE(command == "AT+CFUN=1,1" || command == "AT") << command;
    }
    const std::vector<std::string> lines = FormatVerify(o.verify);
    EXPECT_EQ(lines.at(0), c.first_line);
    // Both fixed questions still get their lines, so the report says that they were not put
    // instead of passing over them.
    EXPECT_EQ(lines.at(1), "echo (AT): not read, expected off");
    EXPECT_EQ(lines.at(2), "S0 (ATS0?): not read, expected 1");
    EXPECT_EQ(lines.at(3), c.rate_line);
    // The fifth line is already the verdict: DTR and DSR get no line, since they are added only
    // after AT&V has been read.
    EXPECT_EQ(lines.at(4), c.verdict_line);
  }
}

// A modem that boots for 40 s: the boot wait decides whether it is seen
// back, and silence is never taken for a setting lost.
TEST(VerifyProfile, TheBootWaitDecidesWhetherASlowModemIsBack) {
  using RateStore = ModemTraits::RateStore;
  const struct {
    const char* name;
    // The wait this request asks for. The modem boots for 40 s in every case, so 45 s is long
    // enough, while 30 s and 5 s are not.
    std::uint64_t boot_wait_ms;
    std::uint64_t boot_ms;
    RateStore rate_store;
    Verdict verdict;
    DWORD back;
    const char* first_line;
  } cases[] = {
      {"back within the wait at the stored rate", 45000, 40000, RateStore::kByAmpW,
       Verdict::kKept, 9600, "after AT+CFUN=1,1: back after 40000 ms (RDY)"},
      {"back within the wait at another rate", 45000, 40000, RateStore::kNever,
       Verdict::kNotKept, 115200,
       "after AT+CFUN=1,1: not back at the target rate within 45 s; the probe walk "
       "finds it at 115200 bit/s"},
      // Back while the walk that follows the default wait is at other rates.
      {"the default wait, stored rate", kRestartWaitMs, 40000, RateStore::kByAmpW,
       Verdict::kUnknown, 0,
       "after AT+CFUN=1,1: not back at the target rate within 30 s; the probe walk "
       "finds it at no rate"},
      {"silent through a short wait and the walk", 5000, 40000, RateStore::kByAmpW,
       Verdict::kUnknown, 0,
       "after AT+CFUN=1,1: not back at the target rate within 5 s; the probe walk "
       "finds it at no rate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModemTraits traits;
    traits.boot_ms = c.boot_ms;
    traits.rate_store = c.rate_store;
    CScriptedSerial line;
    ModemProfile power_on;
    // Differs from the target of 9600 so that the two kinds of rate store can be told apart: with
    // kByAmpW the modem comes back at 9600, with kNever at 115200.
    power_on.rate = 115200;
    velmo::sim::CScriptedModem modem(line, power_on, {}, {}, traits);
    Outcome o;
    o.run = velmo::config::ConfigureModem(
        1, 9600, line, nullptr, [&](const RunResult& r, CComPort& port) {
          // Inside a lambda ASSERT_TRUE leaves just the lambda, not the test. The assertion after
          // the call is what ends the case when the run has failed.
          ASSERT_TRUE(r.Configured());
          o.verify_started = line.Now();
          VerifyRequest request{Method::kReset, 9600, true};
          // Set by name after the braces, which fill the method, the target rate and whether &S is
          // expected.
          request.boot_wait_ms = c.boot_wait_ms;
          o.verify = VerifyProfile(port, request);
        });
    ASSERT_TRUE(o.run.Configured()) << o.run.message;
    EXPECT_EQ(o.verify.verdict, c.verdict);
    EXPECT_EQ(o.verify.came_back_rate, c.back);
    EXPECT_EQ(o.verify.boot_wait_ms, c.boot_wait_ms);
    const std::vector<std::string> lines = FormatVerify(o.verify);
    EXPECT_EQ(lines.front(), c.first_line);
    if (c.verdict == Verdict::kUnknown) {
      EXPECT_EQ(lines.back(), "profile: unknown (the modem did not come back)");
      EXPECT_EQ(ShortVerdict(o.verify), "unknown");
    }
    // The wait is as long as asked, and the walk bounded after it.
    EXPECT_LE(o.verify.duration_ms, c.boot_wait_ms + kVerifyLimitMs - kRestartWaitMs);
  }
}

// The two cases are one millisecond apart, at 29999 and 30000 ms, so a bound shifted by the
// smallest step or compared the wrong way shows.
TEST(VerifyProfile, TheRestartWaitEndsThirtySecondsAfterTheCommand) {
  // Announced 1 ms before the bound: back. Announced at the bound: too
  // late; the walk starts there and finds it at the target rate after all.
  const struct {
    std::uint64_t boot_ms;
    bool back;
  } cases[] = {{kRestartWaitMs - 1, true}, {kRestartWaitMs, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.boot_ms);
    ModemTraits traits;
    traits.boot_ms = c.boot_ms;
    CScriptedSerial line;
    velmo::sim::CScriptedModem modem(line, {}, {}, {}, traits);
    const Outcome o = RunAndVerify(line, Method::kReset, 9600);
    ASSERT_TRUE(o.run.Configured());
    // The restart goes out after the send pause.
    const Ms sent = o.verify_started + 50;
    // Holds the writes from the restart command on: index 0 is the command itself and index k the
    // k-th poll. The run's own writes are earlier and are left out.
    std::vector<Ms> writes;
    for (const auto& r : line.LogOf(Kind::kWrite))
      if (r.at >= sent) writes.push_back(r.at);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), sent);
    // "AT" after each second of silence, each after its send pause: at
    // 1050, 2050, ... 29050 ms.
    for (std::size_t k = 1; k <= 29; ++k) {
      // Guards the index below; with too few polls the test stops here instead of reading past the
      // end.
      ASSERT_LT(k, writes.size());
      // The first poll goes out at 1050 ms and the 29th at 29050. A 30th would be due at 30050,
      // but the wait ends at 30000. The 50 ms do not add up, because next_poll moves in whole
      // seconds from the command.
      EXPECT_EQ(writes[k], sent + k * kRestartPollMs + 50) << k;
    }
    EXPECT_EQ(o.verify.back_sign, c.back ? "RDY" : "");
    EXPECT_EQ(o.verify.walked, !c.back);
    if (c.back) {
      EXPECT_EQ(o.verify.back_after_ms, kRestartWaitMs - 1);
      // 30 writes are the restart command and its 29 polls, the other 4 the reads. The
      // announcement at 29999 ms causes no further poll.
      EXPECT_EQ(writes.size(), 30u + 4u);  // then AT, ATS0?, AT+IPR?, AT&V
    } else {
      // The walk closes the port and opens it again, so the first opening after the restart marks
      // its start. Earlier openings belong to the run.
      Ms first_open = 0;
      for (const auto& r : line.LogOf(Kind::kOpen))
        if (r.at > sent) {
          first_open = r.at;
          break;
        }
      // No bare AT is tried between the wait and the walk when the modem was not seen back, so the
      // port is opened again exactly at the bound.
      EXPECT_EQ(first_open, sent + kRestartWaitMs);
      // When the walk finds the modem at the target rate after all, the echo is asked again and
      // the settings are read as usual. That is why a late return can still end as kept.
      EXPECT_EQ(o.verify.came_back_rate, 9600u);
    }
    EXPECT_EQ(o.verify.verdict, Verdict::kKept);
  }
}

TEST(VerifyProfile, ALineThatFailsEndsTheWaitAtOnce) {
  // Hung up by the restart: every read fails at once. The wait must not
  // spin on them for its 30 s, and a dead line can say nothing.
  ModemFaults faults;
  // The line drops as the restart command is sent, so the read that follows fails with no time
  // having passed. Restart tells this from silence by the clock: a read that gives no line before
  // its time is up means a failed line.
  faults.hangup_at = "AT+CFUN=1,1";
  CScriptedSerial line;
  velmo::sim::CScriptedModem modem(line, {}, faults);
  const Outcome o = RunAndVerify(line, Method::kReset, 9600);
  ASSERT_TRUE(o.run.Configured());
  // The clock has moved by one send pause only: no poll, no second read and no walk followed the
  // failure.
  EXPECT_EQ(line.Now(), o.verify_started + 50);
  // The last opening of the port lies before the verification, so it was the run's.
  EXPECT_LT(line.LogOf(Kind::kOpen).back().at, o.verify_started) << "the walk looked for it";
  EXPECT_TRUE(o.verify.line_failed);
  EXPECT_FALSE(o.verify.walked);
  EXPECT_EQ(o.verify.verdict, Verdict::kUnknown);
  const std::vector<std::string> lines = FormatVerify(o.verify);
  EXPECT_EQ(lines.front(), "after AT+CFUN=1,1: the line failed while the modem restarted");
  // The three settings are entered as not asked, which leaves their readings unknown; the report
  // names them in the order they were added.
  EXPECT_EQ(lines.back(), "profile: unknown (echo, S0, line rate could not be read)");
}

// A switch outside the modem: its power cut after `before` ms, the switch
// done `after` ms later; or a switch that fails and cuts nothing. It notes
// whether the port was closed while it worked.
class ScriptedSwitch : public PowerSwitch {
 public:
  // Keeps references only, so the line and the modem have to be declared before the switch and
  // outlive it.
  ScriptedSwitch(CScriptedSerial& line, velmo::sim::CScriptedModem& modem)
      : line_(line), modem_(modem) {}
  PowerCut Cut() override {
    ++cuts;
    // Noted first, so that it is known for a switch that fails as well.
    port_open_during_cut = line_.PortOpen();
    PowerCut cut;
    // A failing switch returns before the power is touched and before any time passes: the modem
    // keeps running with the settings the run gave it.
    if (!failure.empty()) {
      cut.failure = failure;
      cut.last_line = last_line;
      return cut;
    }
    line_.Pause(before);
    // The boot starts here, not when Cut returns. With the default of 800 ms afterwards, a modem
    // that boots for 2000 ms needs another 1200 once the switch is done.
    modem_.PowerCycle();
    line_.Pause(after);
    // The device goes missing after the port has been let go, so it is the attempt to open it
    // again that fails. COM1 matches the port number 1 given to the run.
    if (device_gone) line_.faults.missing_devices.insert("COM1");
    cut.done = true;
    return cut;
  }
  DWORD before = 200, after = 800;
  bool device_gone = false;
  std::string failure, last_line;
  int cuts = 0;
  // Starts as true so that the test's check fails if Cut is never called.
  bool port_open_during_cut = true;

 private:
  CScriptedSerial& line_;
  velmo::sim::CScriptedModem& modem_;
};

TEST(VerifyProfile, APowerCutByASwitchOutsideTheModem) {
  using RateStore = ModemTraits::RateStore;
  const struct {
    const char* name;
    std::uint64_t boot_ms;
    RateStore rate_store;
    std::uint64_t boot_wait_ms;
    // Adjusts the switch before the run: nothing for one that works, a failure text for one that
    // does not, or a device that stays away.
    std::function<void(ScriptedSwitch&)> set;
    Verdict verdict;
    DWORD back;
    const char* first_line;
    const char* last_line;
  } cases[] = {
      // Booting since the cut, 800 ms before the switch is done.
      {"keeps everything", 2000, RateStore::kByAmpW, kRestartWaitMs, [](ScriptedSwitch&) {},
       Verdict::kKept, 9600, "after a power cut: back after 1200 ms (RDY)",
       "profile: kept after a power cut"},
      {"rate not stored", 2000, RateStore::kNever, kRestartWaitMs, [](ScriptedSwitch&) {},
       Verdict::kNotKept, 115200,
       "after a power cut: not back at the target rate within 30 s; the probe walk finds "
       "it at 115200 bit/s",
       "profile: not kept after a power cut (line rate)"},
      {"the switch fails", 2000, RateStore::kByAmpW, kRestartWaitMs,
       [](ScriptedSwitch& s) {
         s.failure = "exit status 1";
         s.last_line = "No compatible devices detected!";
       },
       Verdict::kUnknown, 0,
       "after a power cut: the power command failed (exit status 1: No compatible "
       "devices detected!)",
       "profile: unknown after a power cut (the power command failed)"},
      {"the switch fails silently", 2000, RateStore::kByAmpW, kRestartWaitMs,
       [](ScriptedSwitch& s) { s.failure = "killed after 30 s"; }, Verdict::kUnknown, 0,
       "after a power cut: the power command failed (killed after 30 s)",
       "profile: unknown after a power cut (the power command failed)"},
      {"a 40 s boot, a wait of 45 s", 40000, RateStore::kByAmpW, 45000,
       [](ScriptedSwitch&) {}, Verdict::kKept, 9600,
       "after a power cut: back after 39200 ms (RDY)", "profile: kept after a power cut"},
      {"a 40 s boot, the default wait", 40000, RateStore::kByAmpW, kRestartWaitMs,
       [](ScriptedSwitch&) {}, Verdict::kUnknown, 0,
       "after a power cut: not back at the target rate within 30 s; the probe walk finds "
       "it at no rate",
       "profile: unknown after a power cut (the modem did not come back)"},
      // A USB modem whose tty went with the power and stays away.
      {"the port gone with the power", 2000, RateStore::kByAmpW, 3000,
       [](ScriptedSwitch& s) { s.device_gone = true; }, Verdict::kUnknown, 0,
       "after a power cut: not back at the target rate within 3 s; the port could not be "
       "opened again",
       "profile: unknown after a power cut (echo, S0, line rate could not be read)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModemTraits traits;
    traits.boot_ms = c.boot_ms;
    traits.rate_store = c.rate_store;
    CScriptedSerial line;
    ModemProfile power_on;
    power_on.rate = 115200;
    velmo::sim::CScriptedModem modem(line, power_on, {}, {}, traits);
    ScriptedSwitch power(line, modem);
    c.set(power);
    Outcome o;
    std::size_t run_commands = 0;
    Ms switched = 0;
    bool open_after = false;
    o.run = velmo::config::ConfigureModem(
        1, 9600, line, nullptr, [&](const RunResult& r, CComPort& port) {
          ASSERT_TRUE(r.Configured());
          // Counted inside the callback, when the run has finished and the verification has sent
          // nothing; everything heard from this index on is the verification's.
          run_commands = modem.Model().Commands().size();
          o.verify_started = line.Now();
          // When a working switch is done: 200 ms before the cut and 800 after it. A failing
          // switch takes no time, so there this lies later than the real end, which the upper
          // bound at the end of the loop allows for.
          switched = o.verify_started + power.before + power.after;
          VerifyRequest request{Method::kPower, 9600, true};
          request.boot_wait_ms = c.boot_wait_ms;
          request.power_switch = &power;
          o.verify = VerifyProfile(port, request);
          // Sampled inside the callback, straight after the verification, so that it shows the
          // state the verification left and not what the end of the run makes of it.
          open_after = line.PortOpen();
        });
    ASSERT_TRUE(o.run.Configured()) << o.run.message;
    EXPECT_EQ(power.cuts, 1);
    // Holds for a failing switch too. Together with the check that the port is open afterwards,
    // this means that it has to be opened again once the switch has failed.
    EXPECT_FALSE(power.port_open_during_cut) << "the port must be let go for the cut";
    EXPECT_EQ(o.verify.method, Method::kPower);
    EXPECT_EQ(o.verify.verdict, c.verdict);
    EXPECT_EQ(o.verify.came_back_rate, c.back);
    EXPECT_EQ(o.verify.power_cut.done, power.failure.empty());
    const std::vector<std::string> lines = FormatVerify(o.verify);
    EXPECT_EQ(lines.front(), c.first_line);
    EXPECT_EQ(lines.back(), c.last_line);
    // Nothing but AT and the reads after the run: no restart command, and
    // after a failed switch nothing at all.
    const std::vector<std::string> heard(modem.Model().Commands().begin() + run_commands,
                                         modem.Model().Commands().end());
    // AT+CFUN=1,1 and ATZ are not among the allowed commands: either would put the stored profile
    // back by itself, and the result would no longer speak for the power cut.
    for (const std::string& command : heard)
      EXPECT_TRUE(command == "AT" || command == "ATS0?" || command == "AT+IPR?" ||
                  command == "AT&V")
          << command;
    if (!power.failure.empty()) {
      EXPECT_TRUE(heard.empty());
      EXPECT_TRUE(open_after) << "the port as the run left it";
    }
    // The wait counts from the switch's end.
    if (c.verdict == Verdict::kKept) {
      // 2000 - 800 = 1200 ms for the short boot and 40000 - 800 = 39200 for the long one, which
      // fits a wait of 45 s but not the default of 30 s.
      EXPECT_EQ(o.verify.back_after_ms, c.boot_ms - power.after);
    }
    EXPECT_LE(line.Now(), switched + c.boot_wait_ms + kVerifyLimitMs);
  }
}

// A modem as a run leaves it (echo off, S0 1, &D0 &S0 at 9600 stored), on
// a connection open at 9600.
struct Configured {
  // Skips the run, so a fault can be set for a command without disturbing the configuration first.
  // The opening is checked with EXPECT because ASSERT cannot be used in a constructor.
  explicit Configured(const ModemFaults& faults, const ModemTraits& traits = {})
      : modem(line, Stored(), faults, {}, traits), port(1, 9600, line) {
    EXPECT_TRUE(port.Open());
  }
  static ModemProfile Stored() {
    ModemProfile p;
    p.echo = false;
    p.s0 = 1;
    p.amp_d = 0;
    return p;
  }
  // The order of the members matters: modem and port are both built on line, so it has to be
  // declared first; the port, declared last, is destroyed first.
  CScriptedSerial line;
  velmo::sim::CScriptedModem modem;
  CComPort port;
};

TEST(VerifyProfile, ErrorOrSilenceIsUnknownNeverKept) {
  const std::vector<std::string> everything = {"ATZ", "AT+CFUN=1,1", "ATS0?",
                                               "AT+IPR?", "AT&V"};
  // Leaves out ATZ and AT+CFUN=1,1, so the profile is reloaded as usual and just the reading
  // afterwards is refused.
  const std::vector<std::string> queries = {"ATS0?", "AT+IPR?", "AT&V"};
  const struct {
    const char* name;
    Method method;
    std::vector<std::string> error_at;
    std::string silent_at;
    const char* last_line;
  } cases[] = {
      {"ERROR to everything, soft", Method::kSoft, everything, "",
       "profile: unknown (ATZ refused)"},
      {"ERROR to everything, reset", Method::kReset, everything, "",
       "profile: unknown (AT+CFUN=1,1 refused)"},
      {"ERROR to every query", Method::kSoft, queries, "",
       "profile: unknown (S0, line rate could not be read)"},
      {"ERROR to every query after the restart", Method::kReset, queries, "",
       "profile: unknown (S0, line rate could not be read)"},
      {"silent after answering the bare AT", Method::kSoft, {}, "ATS0?",
       "profile: unknown (S0, line rate could not be read)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModemFaults faults;
    faults.error_at = c.error_at;
    faults.silent_at = c.silent_at;
    Configured b(faults);
    // No progress is given, so this also goes through the verification with a null pointer, which
    // Ask, Restart and AskEcho test for before use.
    const VerifyResult r = VerifyProfile(b.port, {c.method, 9600, true});
    EXPECT_EQ(r.verdict, Verdict::kUnknown);
    // Either the refused reload ended the verification early or the bare AT was answered at the
    // target rate; in neither case is there anything to look for.
    EXPECT_FALSE(r.walked);
    EXPECT_EQ(FormatVerify(r).back(), c.last_line);
    EXPECT_EQ(ShortVerdict(r), "unknown");
    // A refused reload records no settings at all, and Judge then gives unknown because of the
    // refusal. The loop has something to check only in the cases where the queries themselves
    // fail.
    for (const SettingCheck& s : r.settings)
      EXPECT_NE(s.reading, Reading::kDiffers) << SettingKey(s.setting);
    const SettingCheck* s0 = Find(r, Setting::kAutoAnswer);
    // Absent when the reload was refused. Otherwise its answer keeps the two causes apart: "ERROR"
    // when the modem refused the query, empty when nothing came.
    if (s0) {
      EXPECT_EQ(s0->answer, c.silent_at.empty() ? "ERROR" : "");
    }
  }
}

TEST(VerifyProfile, DsrIsJudgedOnlyWhereTheRunSawAtS0Confirmed) {
  // A modem without a working AT&S0 that shows &S1: the run gave the
  // advisory for it, so the verification does not hold it against it.
  for (bool dsr_expected : {true, false}) {
    SCOPED_TRACE(dsr_expected);
    ModemProfile stored = Configured::Stored();
    // The stored profile now shows &S1 where the verification expects 0; the rest is as the run
    // would leave it.
    stored.amp_s = 1;
    Configured b({});
    // Replaces the model that the constructor set up with Stored(), while the line and the open
    // port stay in use.
    b.modem.Model() = velmo::sim::CModemModel(stored);
    const VerifyResult r = VerifyProfile(b.port, {Method::kSoft, 9600, dsr_expected});
    // DTR comes from the same AT&V answer, so its presence proves that the profile was read. A
    // missing DSR entry is then due to the request, not to a failed reading.
    ASSERT_NE(Find(r, Setting::kDtr), nullptr);
    EXPECT_EQ(Find(r, Setting::kDsr) != nullptr, dsr_expected);
    EXPECT_EQ(r.verdict, dsr_expected ? Verdict::kNotKept : Verdict::kKept);
  }
}

// Told of each step, as the console's progress is.
class StepLog : public IConfigProgress {
 public:
  void OnProbeRate(unsigned long rate) override { rates.push_back(rate); }
  // Copies the text into a string, so the log does not depend on how long the caller's pointer
  // stays valid.
  void OnStep(const char* command) override { steps.emplace_back(command); }
  std::vector<unsigned long> rates;
  std::vector<std::string> steps;
};

TEST(VerifyProfile, ProgressHearsEveryCommandAndEveryRateOfTheWalk) {
  ModemTraits traits;
  traits.rate_store = ModemTraits::RateStore::kNever;
  CScriptedSerial line;
  ModemProfile power_on;
  power_on.rate = 19200;
  velmo::sim::CScriptedModem modem(line, power_on, {}, {}, traits);
  StepLog log;
  const Outcome o = RunAndVerify(line, Method::kSoft, 9600, &log);
  // The two ATs are the two attempts of AskEcho at 9600, each told before it is sent. The walk
  // reports rates and not its own ATs, and no query follows at another rate.
  EXPECT_EQ(log.steps, (std::vector<std::string>{"ATZ", "AT", "AT"}));
  // The walk begins at 9600, gets no answer there and stops at 19200, where the modem replies; no
  // further rate is tried.
  EXPECT_EQ(log.rates, (std::vector<unsigned long>{9600, 19200}));
  EXPECT_EQ(o.verify.came_back_rate, 19200u);
  EXPECT_EQ(FormatVerify(o.verify).front(),
            "after ATZ: silent at the target rate; the probe walk finds it at 19200 bit/s");
}

}  // namespace

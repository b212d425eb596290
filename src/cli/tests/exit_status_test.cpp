// The exit status of each outcome the engine hands the console.
#include "cli/exit_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace velmo::cli;
using velmo::workbench::ChoiceVerdict;
using velmo::workbench::PortRow;
using velmo::workbench::PortVerdict;

// Sets only the port and the verdict; tests that need flags such as verified or call_tested set
// them on the returned row.
PortRow Row(const std::string& port, PortVerdict v) {
  PortRow r;
  r.port = port;
  r.verdict = v;
  return r;
}

// The status is 0 when at least one port was configured, with or without an advisory, and none
// failed. Interrupted ports and those without a modem count for neither side, so an interrupted
// one alone gives 1, just as an empty list does.
TEST(ExitStatus, ManyTurnsFollowTheRunsThatEnded) {
  using V = PortVerdict;
  const struct {
    std::vector<V> verdicts;
    int status;
  } cases[] = {
      {{V::kConfigured, V::kAdvisory}, 0},
      {{V::kConfigured, V::kFailed}, 1},
      {{V::kFailed}, 1},
      {{V::kConfigured, V::kInterrupted}, 0},  // interrupted: neither
      {{V::kInterrupted}, 1},                  // nothing was configured
      {{V::kNoModem, V::kConfigured}, 0},      // no modem there: not counted
      {{}, 1},
  };
  for (const auto& c : cases) {
    std::vector<PortRow> rows;
    for (V v : c.verdicts) rows.push_back(Row("p", v));
    EXPECT_EQ(ExitStatusOf(rows, {}, false), c.status) << ::testing::PrintToString(rows.size());
  }
}

TEST(ExitStatus, PortsLeftUnprobedMakeManyTurnsIncompleteWhateverTheOthersCameTo) {
  // One port of three was never probed. That outranks the rows: the status is the same with no
  // rows, with a configured one, and with a failed one plus a record that was not written.
  velmo::workbench::Shortfall unprobed;
  unprobed.count = 1;
  unprobed.of = 3;
  EXPECT_EQ(ExitStatusOf({}, unprobed, false), kIncompleteStatus);
  EXPECT_EQ(ExitStatusOf({Row("a", PortVerdict::kConfigured)}, unprobed, false),
            kIncompleteStatus);
  EXPECT_EQ(ExitStatusOf({Row("a", PortVerdict::kFailed)}, unprobed, true), kIncompleteStatus);
}

TEST(ExitStatus, AProfileNotKeptOrARecordNotWrittenFailsWhatWasConfigured) {
  PortRow kept = Row("a", PortVerdict::kConfigured);
  PortRow lost = Row("b", PortVerdict::kConfigured);
  // Both rows count as verified, so profile_not_kept is the only difference between them.
  kept.verified = lost.verified = true;
  lost.profile_not_kept = true;
  EXPECT_EQ(ExitStatusOf({kept}, {}, false), 0);
  EXPECT_EQ(ExitStatusOf({kept, lost}, {}, false), 1);
  // The last argument says that a report record could not be written, which alone turns 0 into 1.
  EXPECT_EQ(ExitStatusOf({kept}, {}, true), 1);

  // The same rules for a single turn. One object is changed step by step, so what was set earlier
  // still holds further down.
  velmo::workbench::TurnOutcome turn;
  turn.result.outcome = velmo::config::Outcome::kConfigured;
  EXPECT_EQ(ExitStatusOf(turn), 0);
  turn.verified = true;
  turn.verify.verdict = velmo::config::verify::Verdict::kNotKept;
  EXPECT_EQ(ExitStatusOf(turn), 1);
  turn.verify.verdict = velmo::config::verify::Verdict::kUnknown;  // cannot say: the run's status
  EXPECT_EQ(ExitStatusOf(turn), 0);
  turn.report_error = "No space left on device";
  EXPECT_EQ(ExitStatusOf(turn), 1);
  turn.result.outcome = velmo::config::Outcome::kBadSelection;
  // The report error is still set here, yet the result is 2: a bad selection outranks it.
  EXPECT_EQ(ExitStatusOf(turn), 2);
}

// A call not answered fails what was configured, as a profile not kept
// does; a call test that cannot say leaves the run's status.
TEST(ExitStatus, ACallNotAnsweredFailsWhatWasConfigured) {
  using velmo::config::call::Verdict;
  const struct {
    Verdict verdict;
    int status;
  } cases[] = {{Verdict::kAnswered, 0}, {Verdict::kNotAnswered, 1}, {Verdict::kUnknown, 0}};
  // Each verdict goes through both forms, the single turn and the list. The list also holds a port
  // without a call test, so one unanswered call is seen to fail the whole batch.
  for (const auto& c : cases) {
    velmo::workbench::TurnOutcome turn;
    turn.result.outcome = velmo::config::Outcome::kConfigured;
    turn.call_tested = true;
    turn.call.verdict = c.verdict;
    EXPECT_EQ(ExitStatusOf(turn), c.status) << static_cast<int>(c.verdict);
    PortRow row = Row("a", PortVerdict::kConfigured);
    row.call_tested = true;
    // A row has just this flag, so an unknown verdict looks like an answered one and leaves 0.
    row.not_answered = c.verdict == Verdict::kNotAnswered;
    EXPECT_EQ(ExitStatusOf({Row("b", PortVerdict::kConfigured), row}, {}, false), c.status);
  }
}

TEST(ExitStatus, ANotReadyModemFailsOnlyWhereReadinessIsRequired) {
  velmo::workbench::TurnOutcome turn;
  turn.result.outcome = velmo::config::Outcome::kConfiguredWithAdvisory;
  EXPECT_EQ(ExitStatusOf(turn, true), 0);  // not checked: nothing known against it
  turn.checked = true;
  turn.check.verdict = velmo::config::check::Verdict::kSimLocked;
  EXPECT_EQ(ExitStatusOf(turn, false), 0);
  EXPECT_EQ(ExitStatusOf(turn, true), 1);
  // Tells whether readiness is what failed the run; below, with a bad selection, it is false
  // although the SIM is locked.
  EXPECT_TRUE(NotReadyAsRequired(turn, true));
  turn.check.verdict = velmo::config::check::Verdict::kReady;
  EXPECT_EQ(ExitStatusOf(turn, true), 0);
  turn.result.outcome = velmo::config::Outcome::kBadSelection;
  turn.check.verdict = velmo::config::check::Verdict::kSimLocked;
  EXPECT_EQ(ExitStatusOf(turn, true), 2);  // the run's own status comes first
  EXPECT_FALSE(NotReadyAsRequired(turn, true));
}

// No match fails, one succeeds, and several count as a usage matter, since the caller has to pick.
TEST(ExitStatus, EachVerdictOfTheChoice) {
  EXPECT_EQ(ExitStatusOf(ChoiceVerdict::kNone), kFailedStatus);
  EXPECT_EQ(ExitStatusOf(ChoiceVerdict::kOne), kSuccessStatus);
  EXPECT_EQ(ExitStatusOf(ChoiceVerdict::kMany), kUsageStatus);
  EXPECT_EQ(ExitStatusOf(ChoiceVerdict::kIncomplete), kIncompleteStatus);
  // The lines above compare names and would hold for any numbers; this one fixes the value a
  // calling script sees.
  EXPECT_EQ(kIncompleteStatus, 3);
}

}  // namespace

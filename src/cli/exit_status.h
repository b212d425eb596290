// Every exit status of the console, and what each of the engine's outcomes
// comes to: the one place where a mode's status is decided.
#pragma once

#include <vector>

#include "workbench/engine.h"

namespace velmo::cli {

// Success, with or without the advisory.
inline constexpr int kSuccessStatus = 0;
// A run failed at a step, no modem answered, the output or a record could
// not be written, the modem is not ready (--require-ready), or its stored
// profile was not kept (--verify).
inline constexpr int kFailedStatus = 1;
// A usage or selection error, or more than one modem answers where one was
// to be chosen.
inline constexpr int kUsageStatus = 2;
// Some candidates could not be probed: the verdict is not known.
inline constexpr int kIncompleteStatus = 3;
// --plan: a run would change something on the modem.
inline constexpr int kPlanChangesStatus = 4;
// Signal N ended it.
int InterruptedStatus(int signal);

// A run's result: configured, failed, or a selection refused.
int ExitStatusOf(const config::RunResult& result);
// A whole single turn: the run's, and a failure for a configured modem
// whose verification found the profile not kept or whose record was not
// written.
int ExitStatusOf(const workbench::TurnOutcome& turn);
// The same as the mode ends it: also a failure for a configured modem whose
// check found it not ready to be called, where readiness was required.
int ExitStatusOf(const workbench::TurnOutcome& turn, bool require_ready);
// That failure alone.
bool NotReadyAsRequired(const workbench::TurnOutcome& turn, bool require_ready);
// The choice among the candidates, where it ends the mode: no modem, more
// than one, or not every candidate probed; success with one, whose turn or
// inspection then decides.
int ExitStatusOf(workbench::ChoiceVerdict verdict);
// An inspection: the modem answered, and its record (when asked for) was
// written.
int ExitStatusOf(const workbench::Inspection& inspection);
// Many turns, by the rows of those where a modem answered: incomplete when
// some candidates could not be probed, whatever the others came to; else
// success when a modem was configured and every run that ended was; a
// failure when any failed, any verification found the profile not kept,
// none was configured, or a record could not be written. Interrupted runs
// count as neither.
int ExitStatusOf(const std::vector<workbench::PortRow>& found,
                 const workbench::Shortfall& unprobed, bool report_failed);

// A plan: success when nothing would change, kPlanChangesStatus when
// something would (an unread setting counts as one to change).
int ExitStatusOfPlan(const config::profile::Plan& plan);

// An export of the report: a failure when any line was skipped, so that a
// script does not take a partial spreadsheet for the whole batch.
int ExitStatusOfExport(std::size_t skipped_lines);

}  // namespace velmo::cli

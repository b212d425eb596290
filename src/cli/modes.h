// The console's modes over the engine, each returning the exit status, and
// what they share.
#pragma once

#include <string>

#include "cli/cli_options.h"
#include "workbench/engine.h"

namespace velmo::cli {

// One run on one port (the default mode).
int RunConfigureOne(const CliOptions& options, workbench::CancelToken& cancel);
// --port auto: probe every candidate at once, configure the one that answers.
int RunAuto(const CliOptions& options, workbench::CancelToken& cancel);
// --inspect.
int RunInspect(const CliOptions& options, workbench::CancelToken& cancel);
// --all: every candidate at once, then the summary. 0 every modem found was
// configured, 1 any run failed (or a record could not be written), 1 with
// the no-modem text when none answered, 2 a bad rate or report file,
// 128+N when ended by signal N.
int RunAll(const CliOptions& options, workbench::CancelToken& cancel);
// --watch: turns on ports as they appear, until a signal; then the summary
// and the exit status of --all's rule over the runs that ended (a run the
// signal cut short counts as neither configured nor failed).
int RunWatch(const CliOptions& options, workbench::CancelToken& cancel);

// The engine's settings from the command line.
workbench::Settings SettingsOf(const CliOptions& options);

// Exit status of a run's result: 0 configured, 1 failed, 2 a selection.
int ExitStatusOf(const modem_config::RunResult& result);
// Of a whole single turn: the run's, and 1 for a configured modem whose
// verification found the profile not kept or whose record was not written.
int ExitStatusOf(const workbench::TurnOutcome& turn);

// Opens --report's file when given; false (with a message printed) when it
// cannot be.
bool OpenReport(workbench::Engine& engine);

// The rate is one of the list's; else its box is printed.
bool CheckRate(const CliOptions& options);

// --require-ready: status 1, with the verdict on stderr, for a configured
// modem whose check found it not ready to be called; else status.
int RequireReady(const CliOptions& options, const workbench::TurnOutcome& outcome, int status);

// After a run a signal cut short: says so on stderr, with the step it was
// at, and returns 128 + the signal number.
int ReportInterrupted(const std::string& last_step);

}  // namespace velmo::cli

// The console's modes over the engine, each returning the exit status, and
// what they share.
#pragma once

#include <string>

#include "cli/cli_options.h"
#include "cli/exit_status.h"
#include "workbench/engine.h"

namespace velmo::cli {

// One run on one port (the default mode).
int RunConfigureOne(const CliOptions& options, workbench::CancelToken& cancel);
// --port auto: probe every candidate at once, configure the one that answers.
int RunAuto(const CliOptions& options, workbench::CancelToken& cancel);
// --inspect.
int RunInspect(const CliOptions& options, workbench::CancelToken& cancel);
// --plan: the walk (or the choice of --port auto), then queries only; the
// plan's lines (or its JSON) on stdout. 0 nothing would change, 4
// something would, 1 no modem answered, 2 a bad rate or port.
int RunPlan(const CliOptions& options, workbench::CancelToken& cancel);
// --all: every candidate at once, then the summary. 0 every modem found was
// configured, 1 any run failed (or a record could not be written), 1 with
// the no-modem text when none answered, 2 a bad rate or report file,
// 128+N when ended by signal N.
int RunAll(const CliOptions& options, workbench::CancelToken& cancel);
// --watch: turns on ports as they appear, until a signal; then the summary
// and the exit status of --all's rule over the runs that ended (a run the
// signal cut short counts as neither configured nor failed).
int RunWatch(const CliOptions& options, workbench::CancelToken& cancel);

// --export-csv: the report as CSV on stdout. 0 every line was a record, 1
// some were skipped (each named on stderr), 2 the report cannot be read.
int RunExportCsv(const CliOptions& options);

// The engine's settings from the command line.
workbench::Settings SettingsOf(const CliOptions& options);

// Opens --report's file when given; false (with a message printed) when it
// cannot be.
bool OpenReport(workbench::Engine& engine);

// The rate is one of the list's; else its box is printed.
bool CheckRate(const CliOptions& options);

// The exit status of a single turn that ran to its end; with
// --require-ready, the verdict on stderr of a configured modem whose check
// found it not ready to be called.
int EndOfTurn(const CliOptions& options, const workbench::TurnOutcome& outcome);

// After a run a signal cut short: says so on stderr, with the step it was
// at, and returns 128 + the signal number.
int ReportInterrupted(const std::string& last_step);

}  // namespace velmo::cli

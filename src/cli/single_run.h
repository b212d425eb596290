// velmo-modem-config with one port: the run as the dialog has it, on the
// console, with the reason a port failed, --check and --report.
#pragma once

#include "cli/cli_options.h"
#include "cli/console_ui.h"
#include "cli/port_target.h"
#include "cli/report.h"
#include "config/check/modem_check.h"
#include "config/run_result.h"

// Exit status of a run's result: 0 configured, 1 failed, 2 a selection.
int ExitStatusOf(const modem_config::RunResult& result);

// The whole single run; returns the exit status.
int RunConfigureOne(const CliOptions& options);

// What a run on one target came to.
struct TargetOutcome {
  modem_config::RunResult result;
  bool checked = false;  // --check ran: check holds its findings
  modem_check::CheckResult check;
  std::string report_error;  // the record could not be written: why
};

// The run on one target, through ui, with the extras the options ask for
// (transcript, reason for a failed open, check, a report record when report
// is not null). Shared by every mode that configures a port.
TargetOutcome ConfigureTarget(const CliOptions& options, const PortTarget& target,
                              CPortOps& port_ops, CConsoleUi& ui,
                              CReportFile* report = nullptr,
                              const std::string& adapter = std::string());

// Opens --report's file when given; false (with a message printed) when it
// cannot be.
bool OpenReport(const CliOptions& options, CReportFile* report);

// After a run a signal cut short: says so on stderr, with the step it was
// at, and returns 128 + the signal number.
int ReportInterrupted(const CConsoleUi& ui);

// --inspect; returns the exit status.
int RunInspect(const CliOptions& options);

// velmo-modem-config with one port: the run as the dialog has it, on the
// console, with the reason a port failed, --check and --report.
#pragma once

#include "cli/cli_options.h"
#include "cli/console_ui.h"
#include "cli/port_target.h"
#include "config/run_result.h"

// Exit status of a run's result: 0 configured, 1 failed, 2 a selection.
int ExitStatusOf(const modem_config::RunResult& result);

// The whole single run; returns the exit status.
int RunConfigureOne(const CliOptions& options);

// The run on one target, through ui, with the extras the options ask for
// (transcript, reason for a failed open, check, report). Shared by every
// mode that configures a port.
modem_config::RunResult ConfigureTarget(const CliOptions& options,
                                        const PortTarget& target,
                                        CPortOps& port_ops, CConsoleUi& ui);

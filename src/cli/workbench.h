// --all and --watch: many ports at once, one thread, one connection and one
// sink each. A port's turn is one whole run: its probe walk sends only "AT"
// until a modem answers, and the run goes on from there on the port, which
// its operations keep locked from the first open to the end. A port where
// nothing answered (or that did not open) gets its verdict line instead of
// the run's boxes, and no record. The workbench only starts turns and
// collects what they came to.
#pragma once

#include "cli/candidates.h"
#include "cli/cli_options.h"
#include "cli/report.h"
#include "cli/workbench_output.h"
#include "cli/workbench_summary.h"

// One port's turn: its lines go to out as one block when it ends (a port
// without a modem gets its verdict line instead, unless quiet_no_modem),
// its record to report (when not null) when a modem's run ends; a run cut
// short by a signal has no record. report_error is set
// when the record could not be written.
PortRow RunPortTurn(const CliOptions& options, const Candidate& candidate,
                    CWorkbenchOutput& out, CReportFile* report, bool quiet_no_modem,
                    bool* report_error);

// --all: every candidate at once, then the summary. Returns the exit status:
// 0 every modem found was configured, 1 any run failed (or a record could
// not be written), 1 with the no-modem text when none answered, 2 a bad
// rate or report file, 128+N when ended by signal N.
int RunAll(const CliOptions& options);

// --watch: turns on ports as they appear, until a signal; then the summary
// and the exit status of --all's rule over the runs that ended (a run the
// signal cut short counts as neither configured nor failed).
int RunWatch(const CliOptions& options);

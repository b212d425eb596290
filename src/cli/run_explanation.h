// The run's texts are Russian, as the dialog has them. After each one the
// console prints a line in plain English that says which command it was,
// what came back, what that usually means and what to do.
//
// Everything here is read from the run's result value (the failure, the
// failed command, the answers recorded for its steps and the kind the run
// found each to be, the advisory code), never from the Russian text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config/run_result.h"

namespace velmo::cli {

// The line after the advisory text: what the modem answered to AT&S0 and
// what the advisory asks the engineer to set in the metering computer
// instead, with its rate code in words. Empty when the run gave no advisory.
std::string ExplainAdvisory(const config::RunResult& result);

// The line after the run's last text (its error, or the success text).
// Empty for a port that could not be opened at all: the open-failure line
// (ports/open_failure.h) already says why.
std::string ExplainOutcome(const config::RunResult& result);

// The line after a text of the run shown without a run: a bad port or
// rate (kBadPort, kBadRate), or --inspect's walk that found nothing
// (kNoModem, kOpen, with the walk's steps).
std::string ExplainWithoutRun(config::Failure failure,
                              const std::vector<config::StepRecord>& steps = {});

// The line after the no-modem text when --port auto probed `ports` ports
// and a modem answered on none.
std::string ExplainNoModemOnAnyPort(std::size_t ports);

// The line after the no-modem text when --watch ends without a modem.
std::string ExplainNoModemWhileWatching();

// How the answer recorded for one command reads, in words: "nothing came
// back", "the modem answered ERROR", "the connection was lost", ...
std::string DescribeAnswer(const config::StepRecord& step);

}  // namespace velmo::cli

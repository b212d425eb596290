// What one configuration run came to, as a value.
//
// Front ends show it (ShowRunResult gives the boxes), derive their exit
// status from it, write it to a report and decide on auto mode from it:
// never from the texts of the boxes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/at_lines.h"
#include "serial/open_failure_category.h"
#include "serial/win_types.h"

namespace velmo::config {

enum class Outcome {
  kConfigured,              // the success box alone
  kConfiguredWithAdvisory,  // the advisory box, then the success box
  kFailed,                  // one error box: a step of the run failed
  kBadSelection,            // one error box: no valid port or rate chosen
};

// Where a failed run stopped.
enum class Failure {
  kNone,
  kBadPort,
  kBadRate,
  kOpen,       // opening the port failed (message: the connection's text)
  kNoModem,    // nothing answered at any probe rate
  kCommand,    // a command was not confirmed (failed_command names it)
  kNoSim,      // S0 did not read back as 1
  kSimCard,    // the console's card step before the run: the card is not ready (message)
};

// One command of the run and how it went.
struct StepRecord {
  std::string command;  // as sent, without its CR ("AT" for each probe)
  std::string answer;   // the last line read for it; empty when none came
  bool ok = false;      // the run accepted the answer
  // What the answer was; kLost when a transfer for it ended in error
  // (hang-up, adapter gone), not by a time-out.
  AnswerKind kind = AnswerKind::kNothing;
  std::uint64_t ms = 0; // from the start of the step to its end
  DWORD rate = 0;       // line rate the step was sent at
  // Every byte read for it, framed into a line or not (the first few
  // dozen): an echo, noise.
  std::string heard;
  // Bytes that came for it after its wait had ended, dropped before the
  // next command at the same rate: an answer too late to be read.
  std::string late;
};

struct RunResult {
  Outcome outcome = Outcome::kFailed;
  Failure failure = Failure::kNone;
  std::string message;         // text of the run's last box
  // The command whose step ended the run, as sent: the one not confirmed
  // (kCommand), ATS0=1 or ATS0? (kNoSim), AT (kNoModem); empty otherwise.
  std::string failed_command;
  DWORD system_error = 0;      // of a failed open; 0 otherwise
  // What the failed open's system error means, as the front end that knows
  // the system sorts it (ClassifyOpenFailure); kNone otherwise.
  serial::OpenFailureCategory open_failure = serial::OpenFailureCategory::kNone;
  int advisory_code = 0;       // rate code of the advisory shown, 0 when none
  DWORD target_rate = 0;
  DWORD found_rate = 0;        // rate the modem answered at; 0 when none
  std::vector<StepRecord> steps;
  // Rates the walk passed over because the port refused only them (a
  // network server that cannot set them); empty for a local port.
  std::vector<DWORD> skipped_rates;
  std::uint64_t duration_ms = 0;

  bool Configured() const {
    return outcome == Outcome::kConfigured ||
           outcome == Outcome::kConfiguredWithAdvisory;
  }
};

}  // namespace velmo::config

// What the engine's work comes to: a turn, a probe walk, the choice among
// the candidates a modem answers on, an inspection. Plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/check/modem_check.h"
#include "config/modem_config.h"
#include "config/profile/plan.h"
#include "config/run_result.h"
#include "config/sim/card.h"
#include "config/verify/profile_verify.h"
#include "workbench/candidates.h"
#include "workbench/summary.h"

namespace velmo::workbench {

// What a turn came to.
struct TurnOutcome {
  Candidate candidate;
  config::RunResult result;
  bool checked = false;  // the check ran: check holds its findings
  config::check::CheckResult check;
  bool verified = false;  // the verification ran to its end: verify holds it
  config::verify::VerifyResult verify;
  // The card step ran (a PIN source was given): card holds what it did;
  // and the check read the card: card_reading.
  bool card_made = false;
  config::sim::CardResult card;
  bool card_read = false;
  config::sim::CardReading card_reading;
  // Cut short by a cancel (the turn's or the engine's): not the run's
  // outcome, and no record of it.
  bool cancelled = false;
  std::string last_step;  // TurnStatus::Text() of the last status; may be empty
  long busy_holder = 0;   // the lock holder of a port found busy
  // Why the port was not opened at all: other programs hold it (the look
  // before the open); the run then failed as a busy port's open fails.
  std::string refusal;
  // Why the port failed, as its kind tells it (a network port: the server
  // refused the rate, closed the connection); empty when the run did not
  // fail there or the system's error code says it all.
  std::string cause;
  // A port where no modem answered before, walked again.
  bool repeat = false;
  // The modem answered with an IMEI among those the turn was told were
  // configured already, and nothing was sent to it but the walk's "AT" and
  // AT+CGSN. No run, no record, not a row.
  bool known_modem = false;
  std::string imei;  // the modem's IMEI, when read (the check, or before the run)
  // --if-needed: the plan made before anything was written, and whether
  // the run was left out because nothing was to change.
  bool planned = false;
  config::profile::Plan plan;
  bool left_as_wanted = false;
  bool recorded = false;     // a record belongs to this turn
  std::string report_error;  // the record could not be written: why
  PortRow row;               // its line of the summary
};

// Ports whose probe walk was cut short because the system ran out of
// something every open needs (descriptors, memory): their verdict is not
// known. count 0: every candidate was probed.
struct Shortfall {
  std::size_t count = 0;
  std::size_t of = 0;        // the candidates
  DWORD system_error = 0;    // the first such failure's code

  // Counts a port whose open failed so, when it did.
  void Count(bool open_failed, DWORD error);
};

// The system error means the process or the system ran out of descriptors
// or memory, not that the port is wrong.
bool OutOfResources(DWORD system_error);

// The connection a probe walk leaves open where the modem answered, at the
// rate it answered at, with the port's operations and lock: nothing more
// is sent on it until a turn or an inspection goes on from it, or it is
// let go with the probe.
struct ProbeConnection;

// One port's probe walk, sending only "AT".
struct PortProbe {
  Candidate candidate;
  config::ProbeResult result;
  serial::OpenFailureCategory open_failure = serial::OpenFailureCategory::kNone;
  long busy_holder = 0;
  std::string refusal;                // as TurnOutcome::refusal
  std::vector<std::string> warnings;  // of the look before the open
  std::string cause;  // as TurnOutcome::cause
  // Where the modem answered; null elsewhere.
  std::shared_ptr<ProbeConnection> connection;
};

// What the probe walks on every candidate come to.
enum class ChoiceVerdict {
  kNone,        // no modem answers on any candidate
  kOne,         // exactly one answers, and every candidate was probed
  kMany,        // more than one answers
  // At most one answers, but some candidates could not be probed
  // (Shortfall): another modem may be among them.
  kIncomplete,
};

// The verdict for this many candidates a modem answers on.
ChoiceVerdict VerdictOf(std::size_t answering, const Shortfall& shortfall);

// Which candidates a modem answers on. Moved, never copied: found points
// into probes.
struct PortChoice {
  PortChoice() = default;
  PortChoice(PortChoice&&) = default;
  PortChoice& operator=(PortChoice&&) = default;
  PortChoice(const PortChoice&) = delete;
  PortChoice& operator=(const PortChoice&) = delete;

  std::vector<PortProbe> probes;  // in the candidates' order
  std::vector<PortProbe*> found;  // those where a modem answered
  bool cancelled = false;
  Shortfall shortfall;            // candidates whose walk could not be made
  ChoiceVerdict verdict = ChoiceVerdict::kNone;
  // The one port a modem answers on, with kOne; else null.
  PortProbe* Chosen() const {
    return verdict == ChoiceVerdict::kOne ? found.front() : nullptr;
  }
};

// What a look at a modem that changes nothing found: the probe walk, then
// only queries.
struct Inspection {
  Candidate candidate;
  config::ProbeResult probe;
  serial::OpenFailureCategory open_failure = serial::OpenFailureCategory::kNone;
  long busy_holder = 0;
  std::string refusal;  // as TurnOutcome::refusal
  std::string cause;  // as TurnOutcome::cause
  config::check::CheckResult check;           // when the modem answered
  config::check::SettingsResult settings;     // when the modem answered
  bool planned = false;  // --plan: plan holds what a run would change
  config::profile::Plan plan;
  bool cancelled = false;
  std::string last_step;
  std::uint64_t duration_ms = 0;  // from the connection's start to its end
  // Its record as one line of JSON (with its LF), written to the report
  // when there is one; empty when cancelled.
  std::string record;
  std::string report_error;  // the record could not be written: why
};

}  // namespace velmo::workbench

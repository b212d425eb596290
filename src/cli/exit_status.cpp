/*
 * Maps the engine's outcomes to the process's exit status through overloads that build on each
 * other. A single turn starts from its run's status, which the verification, the report record
 * and, where required, the readiness check can only turn from success into failure. For many ports
 * the rows are weighed together, and an unprobed candidate outranks what the rows say.
 */
#include "cli/exit_status.h"

namespace velmo::cli {

using config::Outcome;
using workbench::ChoiceVerdict;
using workbench::PortRow;
using workbench::PortVerdict;

// The shell's convention for a process ended by a signal: SIGINT, 2, gives 130.
int InterruptedStatus(int signal) { return 128 + signal; }

int ExitStatusOf(const config::RunResult& result) {
  switch (result.outcome) {
    case Outcome::kConfigured:
    case Outcome::kConfiguredWithAdvisory:
      return kSuccessStatus;
    case Outcome::kBadSelection:
      return kUsageStatus;
    case Outcome::kFailed:
      break;
  }
  return kFailedStatus;
}

int ExitStatusOf(const workbench::TurnOutcome& turn) {
  const int status = ExitStatusOf(turn.result);
  // A status other than success is kept as it is, so a refused selection stays a usage error even
  // if the record failed as well.
  if (status != kSuccessStatus) return status;
  // A modem that will not come back as stored is no configured modem for
  // the metering computer; one that cannot say leaves the run's status.
  if (turn.verified && turn.verify.verdict == config::verify::Verdict::kNotKept)
    return kFailedStatus;
  return turn.report_error.empty() ? kSuccessStatus : kFailedStatus;
}

// True only where the turn would otherwise succeed, so an earlier failure is not put down to
// readiness. A turn that was not checked passes even when readiness is required.
bool NotReadyAsRequired(const workbench::TurnOutcome& turn, bool require_ready) {
  return require_ready && ExitStatusOf(turn) == kSuccessStatus && turn.checked &&
         turn.check.verdict != config::check::Verdict::kReady;
}

int ExitStatusOf(const workbench::TurnOutcome& turn, bool require_ready) {
  return NotReadyAsRequired(turn, require_ready) ? kFailedStatus : ExitStatusOf(turn);
}

int ExitStatusOf(ChoiceVerdict verdict) {
  switch (verdict) {
    case ChoiceVerdict::kNone: return kFailedStatus;
    case ChoiceVerdict::kMany: return kUsageStatus;
    case ChoiceVerdict::kIncomplete: return kIncompleteStatus;
    case ChoiceVerdict::kOne: break;
  }
  return kSuccessStatus;
}

int ExitStatusOf(const workbench::Inspection& inspection) {
  if (inspection.probe.found_rate == 0) return kFailedStatus;
  return inspection.report_error.empty() ? kSuccessStatus : kFailedStatus;
}

int ExitStatusOf(const std::vector<PortRow>& found, const workbench::Shortfall& unprobed,
                 bool report_failed) {
  if (unprobed.count != 0) return kIncompleteStatus;
  bool configured = false;
  // One failed row or lost profile decides at once. Rows with other verdicts change nothing: one
  // configured and one interrupted give success, while an interrupted one alone, or no rows, gives
  // failure.
  for (const PortRow& r : found) {
    if (r.verdict == PortVerdict::kFailed || r.profile_not_kept) return kFailedStatus;
    if (r.verdict == PortVerdict::kConfigured || r.verdict == PortVerdict::kAdvisory)
      configured = true;
  }
  return configured && !report_failed ? kSuccessStatus : kFailedStatus;
}

int ExitStatusOfPlan(const config::profile::Plan& plan) {
  return plan.changed ? kPlanChangesStatus : kSuccessStatus;
}

int ExitStatusOfExport(std::size_t skipped_lines) {
  return skipped_lines == 0 ? kSuccessStatus : kFailedStatus;
}

}  // namespace velmo::cli

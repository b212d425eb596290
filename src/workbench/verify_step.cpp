/*
 * Hands the port a successful run left open to VerifyProfile, then tells the result to the turn's
 * events unless the turn was cancelled.
 */
#include "workbench/verify_step.h"

#include "config/verify/verify_format.h"

namespace velmo::workbench {

void VerifyAfterRun(TurnContext& turn, const config::RunResult& run, CComPort& port) {
  if (!turn.settings.verify || turn.cancel.Cancelled()) return;
  TurnOutcome& out = turn.out;
  config::verify::AddedReadBack added;
  added.commands = AddedCommandsOf(turn.settings);
  for (const config::profile::AddedSetting& s : turn.settings.added) added.names.push_back(s.name);
  out.verify = config::verify::VerifyProfile(
      port, {turn.settings.verify_method, run.target_rate, run.advisory_code == 0}, &turn.ui,
      added);
  // A cancel during VerifyProfile leaves out.verify assigned but verified false, so FillRow skips
  // it and no lines are told.
  out.verified = !turn.cancel.Cancelled();
  if (out.verified)
    for (const std::string& text : config::verify::FormatVerify(out.verify))
      turn.events.Line(LineKind::kVerification, text);
}

}  // namespace velmo::workbench

#include "workbench/verify_step.h"

#include <memory>

#include "config/verify/verify_format.h"
#include "workbench/power_command.h"

namespace velmo::workbench {

void VerifyAfterRun(TurnContext& turn, const config::RunResult& run, CComPort& port) {
  if (!turn.settings.verify || turn.cancel.Cancelled()) return;
  TurnOutcome& out = turn.out;
  config::verify::VerifyRequest request;
  request.method = turn.settings.verify_method;
  request.target_rate = run.target_rate;
  request.dsr_expected = run.advisory_code == 0;
  request.boot_wait_ms = turn.settings.boot_wait_ms;
  std::unique_ptr<CommandPowerSwitch> power_switch;
  if (request.method == config::verify::Method::kPower) {
    // The port as the system opens it (/dev/ttyS0 for COM1), which the
    // user's own script can look the adapter up by.
    const std::string& device = out.candidate.name.Device();
    power_switch = std::make_unique<CommandPowerSwitch>(
        turn.settings.power_command, device.empty() ? out.candidate.label : device, out.imei,
        turn.cancel.Fd());
    request.power_switch = power_switch.get();
  }
  config::verify::AddedReadBack added;
  added.commands = AddedCommandsOf(turn.settings);
  for (const config::profile::AddedSetting& s : turn.settings.added) added.names.push_back(s.name);
  out.verify = config::verify::VerifyProfile(port, request, &turn.ui, added);
  out.verified = !turn.cancel.Cancelled();
  if (out.verified)
    for (const std::string& text : config::verify::FormatVerify(out.verify))
      turn.events.Line(LineKind::kVerification, text);
}

}  // namespace velmo::workbench

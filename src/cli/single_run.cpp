#include "cli/single_run.h"

#include <memory>

#include "cli/interrupt.h"
#include "cli/open_hint.h"
#include "cli/transcript_serial_ops.h"
#include "config/modem_config.h"

using modem_config::Outcome;
using modem_config::RunResult;

int ExitStatusOf(const RunResult& result) {
  switch (result.outcome) {
    case Outcome::kConfigured:
    case Outcome::kConfiguredWithAdvisory:
      return 0;
    case Outcome::kBadSelection:
      return 2;
    case Outcome::kFailed:
      break;
  }
  return 1;
}

RunResult ConfigureTarget(const CliOptions& options, const PortTarget& target,
                          CPortOps& port_ops, CConsoleUi& ui) {
  std::unique_ptr<ISerialOps> transcript;
  if (options.verbose)
    transcript = std::make_unique<CTranscriptSerialOps>(
        port_ops.Ops(),
        [&ui](const std::string& line) { ui.Print(ConsoleStream::kErr, line); });
  ISerialOps& ops = transcript ? *transcript : port_ops.Ops();

  RunResult result = RunModemConfiguration(
      ui, ops, &ui, [&](const RunResult& r, CComPort&) {
        if (cli_interrupt::Received()) return;
        if (r.failure == modem_config::Failure::kOpen) {
          const std::string hint = OpenFailureHint(
              TargetDevice(target), r.system_error, port_ops.BusyHolder());
          if (!hint.empty()) ui.Print(ConsoleStream::kErr, hint + "\n");
        }
      });
  return result;
}

int RunConfigureOne(const CliOptions& options) {
  const PortTarget target = SinglePortTarget(
      options.port, options.port_index,
      options.devices.empty() ? std::string() : options.devices[0]);
  CPortOps port_ops(target);
  CConsoleUi ui(options.port_index, options.rate_index, target.label);
  // A signal ends the run at its next wait; what it shows then is not the
  // run's outcome.
  const RunResult result = ConfigureTarget(options, target, port_ops, ui);
  if (const int sig = cli_interrupt::Received()) {
    WriteConsoleText(ConsoleStream::kErr,
                     "velmo-modem-config: interrupted by " +
                         cli_interrupt::SignalName(sig) +
                         (ui.LastStep().empty() ? std::string()
                                                : " at " + ui.LastStep()) +
                         "; the port is closed\n");
    return 128 + sig;
  }
  return ExitStatusOf(result);
}

#include "cli/single_run.h"

#include <memory>

#include "cli/candidates.h"
#include "cli/interrupt.h"
#include "cli/open_hint.h"
#include "cli/transcript_serial_ops.h"
#include "config/check/check_format.h"
#include "config/modem_config.h"
#include "config/texts.h"
#include "serial/com_port.h"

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

TargetOutcome ConfigureTarget(const CliOptions& options, const PortTarget& target,
                              CPortOps& port_ops, CConsoleUi& ui,
                              CReportFile* report, const std::string& adapter) {
  std::unique_ptr<ISerialOps> transcript;
  if (options.verbose)
    transcript = std::make_unique<CTranscriptSerialOps>(
        port_ops.Ops(),
        [&ui](const std::string& line) { ui.Print(ConsoleStream::kErr, line); });
  ISerialOps& ops = transcript ? *transcript : port_ops.Ops();
  port_ops.SetWarningSink([&ui](const std::string& line) { ui.Print(ConsoleStream::kErr, line); });

  TargetOutcome outcome;
  outcome.result = RunModemConfiguration(
      ui, ops, &ui, [&](const RunResult& r, CComPort& port) {
        if (cli_interrupt::Received()) return;
        if (r.failure == modem_config::Failure::kOpen) {
          const std::string hint = OpenFailureHint(
              TargetDevice(target), r.system_error, port_ops.BusyHolder());
          if (!hint.empty()) ui.Print(ConsoleStream::kErr, hint + "\n");
        }
        if (options.check && r.Configured()) {
          // Read-only, on the connection the run leaves open at the new
          // rate; what it finds never changes the run's outcome.
          outcome.check = modem_check::CheckModem(port, &ui);
          outcome.checked = true;
          if (!cli_interrupt::Received())
            for (const std::string& line : modem_check::FormatCheck(outcome.check))
              ui.Print(ConsoleStream::kOut, line + "\n");
        }
      });
  port_ops.SetWarningSink(nullptr);
  if (report && !cli_interrupt::Received()) {
    ReportEntry entry;
    entry.device = TargetDevice(target);
    entry.adapter = adapter;
    entry.result = &outcome.result;
    entry.check = outcome.checked ? &outcome.check : nullptr;
    if (!report->Append(ReportLine(entry, SecondsNow()), &outcome.report_error))
      ui.Print(ConsoleStream::kErr, "velmo-modem-config: the report record was not written: " +
                                        outcome.report_error + "\n");
  }
  return outcome;
}

bool OpenReport(const CliOptions& options, CReportFile* report) {
  if (options.report.empty()) return true;
  std::string error;
  if (report->Open(options.report, &error)) return true;
  WriteConsoleText(ConsoleStream::kErr,
                   "velmo-modem-config: cannot open the report file " + error + "\n");
  return false;
}

int ReportInterrupted(const CConsoleUi& ui) {
  const int sig = cli_interrupt::Received();
  WriteConsoleText(ConsoleStream::kErr,
                   "velmo-modem-config: interrupted by " +
                       cli_interrupt::SignalName(sig) +
                       (ui.LastStep().empty() ? std::string()
                                              : " at " + ui.LastStep()) +
                       "; the port is closed\n");
  return 128 + sig;
}

int RunConfigureOne(const CliOptions& options) {
  CReportFile report;
  if (!OpenReport(options, &report)) return 2;
  const PortTarget target = SinglePortTarget(
      options.port, options.port_index,
      options.devices.empty() ? std::string() : options.devices[0]);
  CPortOps port_ops(target);
  CConsoleUi ui(options.port_index, options.rate_index, target.label);
  const TargetOutcome outcome = ConfigureTarget(
      options, target, port_ops, ui, report.IsOpen() ? &report : nullptr);
  // A signal ends the run at its next wait; what it shows then is not the
  // run's outcome.
  if (cli_interrupt::Received()) return ReportInterrupted(ui);
  const int status = ExitStatusOf(outcome.result);
  return status == 0 && !outcome.report_error.empty() ? 1 : status;
}

int RunInspect(const CliOptions& options) {
  PortTarget target;
  std::unique_ptr<CPortOps> port_ops;
  if (options.port_auto) {
    // Which port: the probe walk on every candidate at once, as --port auto.
    std::vector<Candidate> candidates = CandidatePorts(
        options, [](const std::string& line) {
          WriteConsoleText(ConsoleStream::kErr, "-- " + line + "\n");
        });
    std::vector<PortProbe> probes = ProbeInParallel(
        std::move(candidates),
        [](const PortProbe& p) { WriteConsoleText(ConsoleStream::kErr, VerdictLine(p)); });
    std::vector<PortProbe*> found;
    for (PortProbe& p : probes)
      if (p.result.found_rate != 0) found.push_back(&p);
    if (cli_interrupt::Received()) return 128 + cli_interrupt::Received();
    if (found.size() != 1) {
      WriteConsoleText(ConsoleStream::kErr,
                       found.empty()
                           ? FormatBox(config_text::kErrorCaption, config_text::kNoModem)
                           : "velmo-modem-config: a modem answers on more than one "
                             "port; name the one to inspect with --device\n");
      return found.empty() ? 1 : 2;
    }
    target = found[0]->candidate.target;
    port_ops = std::move(found[0]->ops);
  } else {
    target = SinglePortTarget(options.port, options.port_index,
                              options.devices.empty() ? std::string() : options.devices[0]);
    if (target.number == 0) {
      WriteConsoleText(ConsoleStream::kErr,
                       FormatBox(config_text::kErrorCaption, config_text::kBadPort));
      return 2;
    }
    port_ops = std::make_unique<CPortOps>(target);
  }

  std::unique_ptr<ISerialOps> transcript;
  if (options.verbose)
    transcript = std::make_unique<CTranscriptSerialOps>(
        port_ops->Ops(),
        [](const std::string& line) { WriteConsoleText(ConsoleStream::kErr, line); });
  ISerialOps& ops = transcript ? *transcript : port_ops->Ops();
  port_ops->SetWarningSink(
      [](const std::string& line) { WriteConsoleText(ConsoleStream::kErr, line); });
  CConsoleUi ui(target.number - 1, options.rate_index, target.label);
  // Only "AT" to find it, then only queries: nothing that changes a setting
  // or the stored profile is sent.
  CComPort port(target.number, 9600, ops);
  const modem_config::ProbeResult probe = modem_config::ProbeModem(port, &ui);
  if (cli_interrupt::Received()) return ReportInterrupted(ui);
  if (probe.found_rate == 0) {
    WriteConsoleText(ConsoleStream::kErr,
                     FormatBox(config_text::kErrorCaption, probe.message));
    if (probe.open_failed) {
      const std::string hint = OpenFailureHint(TargetDevice(target), probe.system_error,
                                               port_ops->BusyHolder());
      if (!hint.empty()) WriteConsoleText(ConsoleStream::kErr, hint + "\n");
    }
    return 1;
  }
  WriteConsoleText(ConsoleStream::kOut, "modem on " + target.label + " answers at " +
                                            std::to_string(probe.found_rate) + " bit/s\n");
  const modem_check::CheckResult check = modem_check::CheckModem(port, &ui);
  const modem_check::SettingsResult settings = modem_check::InspectSettings(port, &ui);
  if (cli_interrupt::Received()) return ReportInterrupted(ui);
  std::string text;
  for (const std::string& line : modem_check::FormatCheck(check)) text += line + "\n";
  for (const std::string& line : modem_check::FormatSettings(settings)) text += line + "\n";
  WriteConsoleText(ConsoleStream::kOut, text);
  return 0;
}

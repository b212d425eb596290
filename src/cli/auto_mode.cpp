// --port auto: probe every candidate at once, then configure the one port
// where a modem answered.
#include "cli/candidates.h"
#include "cli/console_output.h"
#include "cli/console_ui.h"
#include "cli/interrupt.h"
#include "cli/single_run.h"
#include "config/texts.h"

namespace {

void Err(const std::string& text) { WriteConsoleText(ConsoleStream::kErr, text); }

int Interrupted() {
  const int sig = cli_interrupt::Received();
  Err("velmo-modem-config: interrupted by " + cli_interrupt::SignalName(sig) +
      " while probing; every port is closed\n");
  return 128 + sig;
}

}  // namespace

int RunAuto(const CliOptions& options) {
  CReportFile report;
  if (!OpenReport(options, &report)) return 2;
  if (modem_config::RateFromSelection(options.rate_index) == 0) {
    Err(FormatBox(config_text::kErrorCaption, config_text::kBadRate));
    return 2;
  }
  std::vector<Candidate> candidates = AnnouncedCandidates(options);

  std::vector<PortProbe> probes = ProbeInParallel(
      std::move(candidates), [](const PortProbe& p) { Err(VerdictLine(p)); });
  if (cli_interrupt::Received()) return Interrupted();

  std::vector<PortProbe*> found;
  for (PortProbe& p : probes)
    if (p.result.found_rate != 0) found.push_back(&p);

  if (found.empty()) {
    Err(FormatBox(config_text::kErrorCaption, config_text::kNoModem));
    return 1;
  }
  if (found.size() > 1) {
    std::string text =
        "velmo-modem-config: a modem answers on more than one port; nothing "
        "was configured. Name the one to configure with --device (or --port):\n";
    for (const PortProbe* p : found)
      text += "  " + p->candidate.target.label +
              (p->candidate.description.empty() ? "" : "  " + p->candidate.description) +
              "  found at " + std::to_string(p->result.found_rate) + " bit/s\n";
    Err(text);
    return 2;
  }

  PortProbe& chosen = *found[0];
  Err("-- the modem is on " + chosen.candidate.target.label + ", found at " +
      std::to_string(chosen.result.found_rate) + " bit/s; configuring it\n");
  // The run starts afresh on the port, which its operations have kept
  // locked since the probe.
  CConsoleUi ui(chosen.candidate.target.number - 1, options.rate_index,
                chosen.candidate.target.label);
  PortTarget target = chosen.candidate.target;
  const TargetOutcome outcome =
      ConfigureTarget(options, target, *chosen.ops, ui,
                      report.IsOpen() ? &report : nullptr, chosen.candidate.adapter);
  if (cli_interrupt::Received()) return ReportInterrupted(ui);
  const int status = ExitStatusOf(outcome.result);
  return status == 0 && !outcome.report_error.empty() ? 1 : status;
}

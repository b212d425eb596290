// --port auto: probe every candidate at once, then configure the one port
// where a modem answered.
#include "cli/console_turn.h"
#include "cli/interrupt.h"
#include "cli/modes.h"
#include "cli/run_explanation.h"
#include "config/texts.h"

namespace velmo::cli {

namespace {

void Err(const std::string& text) { WriteConsoleText(ConsoleStream::kErr, text); }

// The ports left out, the ports probed, each one's verdict as it comes.
class AutoEvents : public SingleRunEvents {
 public:
  void LeftOut(const SerialPortInfo& port) override { Err(LeftOutLine(port)); }
  void Candidates(const std::vector<workbench::Candidate>& candidates) override {
    std::string names;
    for (const workbench::Candidate& c : candidates) names += " " + c.label;
    Err(candidates.empty() ? std::string("-- no serial port to probe\n")
                           : "-- probing" + names + "\n");
  }
  void ProbeEnded(const workbench::PortProbe& probe) override { Err(VerdictLine(probe)); }
};

}  // namespace

int RunAuto(const CliOptions& options, workbench::CancelToken& cancel) {
  workbench::Engine engine(SettingsOf(options), cancel);
  if (!OpenReport(engine)) return 2;
  if (!CheckRate(options)) return 2;

  AutoEvents events;
  workbench::AutoChoice choice = engine.ChoosePort(events);
  if (choice.cancelled) {
    const int sig = cli_interrupt::Received();
    Err("velmo-modem-config: interrupted by " + cli_interrupt::SignalName(sig) +
        " while probing; every port is closed\n");
    return 128 + sig;
  }
  if (choice.found.empty()) {
    Err(FormatBox(config_text::kErrorCaption, config_text::kNoModem) +
        ExplanationLine(ExplainNoModemOnAnyPort(choice.probes.size())));
    return 1;
  }
  if (choice.found.size() > 1) {
    std::string text =
        "velmo-modem-config: a modem answers on more than one port; nothing "
        "was configured. Name the one to configure with --device (or --port):\n";
    for (const workbench::PortProbe* p : choice.found)
      text += "  " + p->candidate.label +
              (p->candidate.description.empty() ? "" : "  " + p->candidate.description) +
              "  found at " + std::to_string(p->result.found_rate) + " bit/s\n";
    Err(text);
    return 2;
  }

  workbench::PortProbe& chosen = *choice.found[0];
  Err("-- the modem is on " + chosen.candidate.label + ", found at " +
      std::to_string(chosen.result.found_rate) + " bit/s; configuring it\n");
  // The run goes on from AT&F on the connection the walk found the modem
  // on, which has waited there, locked, with nothing more sent.
  const workbench::TurnOutcome outcome = engine.RunFound(chosen, events);
  if (outcome.cancelled) return ReportInterrupted(outcome.last_step);
  return RequireReady(options, outcome, ExitStatusOf(outcome));
}

}  // namespace velmo::cli

// --port auto: probe every candidate at once, then configure the one port
// where a modem answered.
#include "cli/console_turn.h"
#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/modes.h"
#include "cli/turn_log.h"
#include "cli/run_explanation.h"
#include "cli/shortfall_text.h"
#include "config/texts.h"

namespace velmo::cli {

namespace {

void Err(const std::string& text) { WriteConsoleText(ConsoleStream::kErr, text); }

// The ports left out, the ports probed, each one's verdict as it comes.
class AutoEvents : public SingleRunEvents {
 public:
  void LeftOut(const ports::SerialPortInfo& port) override { Err(LeftOutLine(port)); }
  void Candidates(const std::vector<workbench::Candidate>& candidates) override {
    // Each label brings its own leading blank, so labels A and B give "-- probing A B".
    std::string names;
    for (const workbench::Candidate& c : candidates) names += " " + c.label;
    Err(candidates.empty() ? std::string("-- no serial port to probe\n")
                           : "-- probing" + names + "\n");
  }
  void ProbeEnded(const workbench::PortProbe& probe) override { Err(VerdictLine(probe)); }
};

// The ports a modem answers on, where there is more than one.
std::string ManyModemsText(const workbench::PortChoice& choice) {
  std::string text =
      "velmo-modem-config: a modem answers on more than one port; nothing "
      "was configured. Name the one to configure with --device (or --port):\n";
  for (const std::vector<workbench::PortProbe*>& modem : choice.modems) {
    // An entry is one modem with the ports it answers on. It must hold at least one port, since
    // front() of an empty vector is undefined.
    const workbench::PortProbe* p = modem.front();
    text += "  " + p->candidate.label +
            (p->candidate.description.empty() ? "" : "  " + p->candidate.description) +
            "  found at " + std::to_string(p->result.found_rate) + " bit/s\n";
    std::string others;
    // Starts at 1 because the port at 0 already heads the entry.
    for (std::size_t i = 1; i < modem.size(); ++i)
      others += (i == 1 ? "" : ", ") + modem[i]->candidate.label;
    if (!others.empty()) text += "    the same modem answers on " + others + "\n";
  }
  return text;
}

}  // namespace

// Chooses a port, then runs the configuration with the same engine. Each verdict but kOne ends
// here with a message on stderr and the status that belongs to it, before RunFound is reached.
int RunAuto(const CliOptions& options, workbench::CancelToken& cancel) {
  workbench::Engine engine(SettingsOf(options), cancel);
  // Both checks come before the probing, so that a refused command line costs no walk. When the
  // report fails, the rate is not looked at.
  if (!OpenReport(engine) || !CheckRate(options)) return kUsageStatus;

  LogFolder folder;
  AutoEvents events;
  // The same events object serves ChoosePort and RunFound, so the logging set here covers the walk
  // and the run.
  events.logging = OpenLogging(options.log_dir, options.verbose, true, &folder);
  workbench::PortChoice choice = engine.ChoosePort(events);
  // Looked at before the verdict, so that a walk cut short is not told as "no modem found".
  if (choice.cancelled) {
    // Read once, so that the message and the exit status speak of the same signal.
    const int sig = ReceivedSignal();
    Err("velmo-modem-config: interrupted by " + SignalName(sig) +
        " while probing; every port is closed\n");
    return InterruptedStatus(sig);
  }
  switch (choice.verdict) {
    case workbench::ChoiceVerdict::kIncomplete:
      Err(IncompleteChoiceText(choice, "configured"));
      return ExitStatusOf(choice.verdict);
    case workbench::ChoiceVerdict::kNone:
      Err(FormatBox(config::kErrorCaption, config::kNoModem) +
          ExplanationLine(ExplainNoModemOnAnyPort(choice.probes.size())));
      return ExitStatusOf(choice.verdict);
    case workbench::ChoiceVerdict::kMany:
      Err(ManyModemsText(choice));
      return ExitStatusOf(choice.verdict);
    case workbench::ChoiceVerdict::kOne:
      break;
  }

  // Dereferenced without a check, which holds because kOne alone gets past the switch.
  workbench::PortProbe& chosen = *choice.Chosen();
  if (choice.chosen_ports > 1)
    Err("-- one modem on " + std::to_string(choice.chosen_ports) + " ports; using " +
        chosen.candidate.label + ", found at " + std::to_string(chosen.result.found_rate) +
        " bit/s; configuring it\n");
  else
    Err("-- the modem is on " + chosen.candidate.label + ", found at " +
        std::to_string(chosen.result.found_rate) + " bit/s; configuring it\n");
  // The run goes on from AT&F on the connection the walk found the modem
  // on, which has waited there, locked, with nothing more sent.
  const workbench::TurnOutcome outcome = engine.RunFound(chosen, events);
  // An interrupted run has its own report, with the last step reached; EndOfTurn gets the runs
  // that came to an end.
  if (outcome.cancelled) return ReportInterrupted(outcome.last_step);
  return EndOfTurn(options, outcome);
}

}  // namespace velmo::cli

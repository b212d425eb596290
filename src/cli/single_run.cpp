// A single run and --inspect: one port, its lines as they come.
#include <ctime>
#include <memory>

#include "base/byte_text.h"
#include "cli/choice_json.h"
#include "cli/console_turn.h"
#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/modes.h"
#include "cli/run_explanation.h"
#include "cli/shortfall_text.h"
#include "cli/turn_log.h"
#include "config/check/check_format.h"
#include "config/texts.h"
#include "workbench/report.h"

namespace velmo::cli {

using workbench::Candidate;

workbench::Settings SettingsOf(const CliOptions& options) {
  workbench::Settings s;
  s.devices = options.devices;
  if ((options.mode == CliMode::kAll || options.mode == CliMode::kWatch) &&
      options.port_given && !options.port_auto)
    s.port_number = static_cast<int>(options.port);
  s.rate_index = options.rate_index;
  s.check = options.check;
  s.verify = options.verify != CliOptions::Verify::kNo;
  s.verify_method = options.verify == CliOptions::Verify::kReset ? config::verify::Method::kReset
                                                                 : config::verify::Method::kSoft;
  s.transcript = options.verbose || !options.log_dir.empty();
  s.report_path = options.report;
  s.force = options.force;
  // The record's "explanation": the lines after the boxes, as shown.
  s.explain = [](const config::RunResult& result) {
    std::vector<std::string> lines;
    for (const std::string& line : {ExplainAdvisory(result), ExplainOutcome(result)})
      if (!line.empty()) lines.push_back(line);
    return lines;
  };
  s.pins = options.pins;
  s.disable_pin = options.disable_pin;
  s.added = options.added;
  s.plan = options.plan;
  s.if_needed = options.if_needed;
  return s;
}

// Prints the reason itself; the caller only has to turn false into an exit status.
bool OpenReport(workbench::Engine& engine) {
  std::string error;
  if (engine.OpenReport(&error)) return true;
  WriteConsoleText(ConsoleStream::kErr,
                   "velmo-modem-config: cannot open the report file " + error + "\n");
  return false;
}

bool CheckRate(const CliOptions& options) {
  if (config::RateFromSelection(options.rate_index) != 0) return true;
  WriteConsoleText(ConsoleStream::kErr,
                   FormatBox(config::kErrorCaption, config::kBadRate) +
                       ExplanationLine(ExplainWithoutRun(config::Failure::kBadRate)));
  return false;
}

int EndOfTurn(const CliOptions& options, const workbench::TurnOutcome& outcome) {
  if (NotReadyAsRequired(outcome, options.require_ready))
    WriteConsoleText(ConsoleStream::kErr,
                     "velmo-modem-config: --require-ready: the modem is configured but " +
                         outcome.check.verdict_text + "\n");
  return ExitStatusOf(outcome, options.require_ready);
}

int ReportInterrupted(const std::string& last_step) {
  const int sig = ReceivedSignal();
  WriteConsoleText(ConsoleStream::kErr,
                   "velmo-modem-config: interrupted by " + SignalName(sig) +
                       workbench::WhereCutShort(last_step) +
                       "; the port is closed\n");
  return InterruptedStatus(sig);
}

namespace {

// The port of a single run: --device, or COM N (its tty on Linux); a number
// out of range is passed on for the run to say so.
Candidate SingleCandidate(const CliOptions& options) {
  Candidate c;
  if (!options.devices.empty())
    c.name = options.devices[0];
  else if (options.port_index >= 0)
    c.name = serial::PortName::ComPort(options.port_index + 1);
  c.number = options.port_index >= 0 ? options.port_index + 1 : 0;
  // Named as the user named it: the path or URL, else the COM number.
  c.label = options.devices.empty() ? "COM" + std::to_string(options.port)
                                    : options.devices[0].Display();
  return c;
}

}  // namespace

int RunConfigureOne(const CliOptions& options, workbench::CancelToken& cancel) {
  workbench::Engine engine(SettingsOf(options), cancel);
  if (!OpenReport(engine)) return kUsageStatus;
  LogFolder folder;
  SingleRunEvents events;
  events.logging = OpenLogging(options.log_dir, options.verbose, true, &folder);
  const workbench::TurnOutcome outcome = engine.RunTurn(SingleCandidate(options), events);
  // A signal ends the run at its next wait; what it shows then is not the
  // run's outcome.
  if (outcome.cancelled) return ReportInterrupted(outcome.last_step);
  return EndOfTurn(options, outcome);
}

namespace {

// --inspect --port auto: the ports left out and each one's verdict.
class ProbeEvents : public workbench::EngineEvents {
 public:
  void LeftOut(const ports::SerialPortInfo& port) override {
    WriteConsoleText(ConsoleStream::kErr, LeftOutLine(port));
  }
  void ProbeEnded(const workbench::PortProbe& probe) override {
    WriteConsoleText(ConsoleStream::kErr, VerdictLine(probe));
  }
};

// The inspection's lines as they come; the modem found, once the walk has
// found it.
class InspectTurn : public ConsoleTurn {
 public:
  using ConsoleTurn::ConsoleTurn;
  void ProbeEnded(const config::ProbeResult& probe) override {
    if (probe.found_rate != 0)
      Print(ConsoleStream::kOut, "modem on " + label_ + " answers at " +
                                     std::to_string(probe.found_rate) + " bit/s\n");
  }
};

}  // namespace

namespace {

// The one port to inspect: the one the choice found, or the one named.
// False with the exit status when there is none.
bool InspectedPort(const CliOptions& options, workbench::Engine& engine,
                   workbench::PortChoice* choice, Candidate* candidate, int* status) {
  if (!options.port_auto) {
    *candidate = SingleCandidate(options);
    if (candidate->number != 0) return true;
    WriteConsoleText(ConsoleStream::kErr,
                     FormatBox(config::kErrorCaption, config::kBadPort) +
                         ExplanationLine(ExplainWithoutRun(config::Failure::kBadPort)));
    *status = kUsageStatus;
    return false;
  }
  // Which port: the probe walk on every candidate at once, as for a run.
  ProbeEvents events;
  *choice = engine.ChoosePort(events);
  if (choice->cancelled) {
    *status = InterruptedStatus(ReceivedSignal());
    return false;
  }
  std::string text;
  switch (choice->verdict) {
    case workbench::ChoiceVerdict::kOne:
      *candidate = choice->Chosen()->candidate;
      return true;
    case workbench::ChoiceVerdict::kNone:
      text = FormatBox(config::kErrorCaption, config::kNoModem) +
             ExplanationLine(ExplainNoModemOnAnyPort(choice->probes.size()));
      break;
    case workbench::ChoiceVerdict::kMany:
      text = "velmo-modem-config: a modem answers on more than one "
             "port; name the one to inspect with --device\n";
      break;
    case workbench::ChoiceVerdict::kIncomplete:
      text = IncompleteChoiceText(*choice, "inspected");
      break;
  }
  WriteConsoleText(ConsoleStream::kErr, text);
  // With --json stdout answers too: the choice, in place of an inspection.
  if (options.json) {
    std::string message = text.substr(0, text.find('\n'));
    const std::string prefix = "velmo-modem-config: ";
    const std::string caption = FormatBox(config::kErrorCaption, "");
    if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
    if (message.rfind(caption.substr(0, caption.size() - 1), 0) == 0)
      message.erase(0, caption.size() - 1);
    WriteConsoleText(ConsoleStream::kOut,
                     ChoiceJson(*choice, message, static_cast<long long>(std::time(nullptr))));
  }
  *status = ExitStatusOf(choice->verdict);
  return false;
}

// What the inspection found, or why it found nothing.
void ShowInspection(const CliOptions& options, const workbench::Inspection& found) {
  if (found.probe.found_rate == 0) {
    WriteConsoleText(ConsoleStream::kErr,
                     FormatBox(config::kErrorCaption, found.probe.message) +
                         ExplanationLine(ExplainWithoutRun(
                             found.probe.open_failed ? config::Failure::kOpen
                                                     : config::Failure::kNoModem,
                             found.probe.steps)));
    if (found.probe.open_failed || !found.cause.empty()) {
      workbench::TurnOutcome as_turn;
      as_turn.candidate = found.candidate;
      if (found.probe.open_failed) as_turn.result.failure = config::Failure::kOpen;
      as_turn.result.system_error = found.probe.system_error;
      as_turn.busy_holder = found.busy_holder;
      as_turn.refusal = found.refusal;
      as_turn.cause = found.cause;
      WriteConsoleText(ConsoleStream::kErr, OpenHintLine(as_turn));
    }
  } else if (!options.json) {
    std::string text;
    for (const std::string& line : config::check::FormatCheck(found.check)) text += line + "\n";
    for (const std::string& line : config::check::FormatSettings(found.settings))
      text += line + "\n";
    WriteConsoleText(ConsoleStream::kOut, text);
  }
}

}  // namespace

int RunInspect(const CliOptions& options, workbench::CancelToken& cancel) {
  workbench::Engine engine(SettingsOf(options), cancel);
  // The report: one record of what was found, appended as the runs append.
  if (!OpenReport(engine)) return kUsageStatus;
  workbench::PortChoice choice;
  Candidate candidate;
  int status = kSuccessStatus;
  LogFolder folder;
  const TurnLogging logging = OpenLogging(options.log_dir, options.verbose, true, &folder);
  if (!InspectedPort(options, engine, &choice, &candidate, &status)) return status;

  // With --json, stdout carries the JSON alone: the turn's lines go to
  // stderr.
  InspectTurn turn(candidate.label,
                   options.json ? ConsoleTurn::Sink([](ConsoleStream, const std::string& text) {
                     WriteConsoleText(ConsoleStream::kErr, text);
                   })
                                : ConsoleTurn::Sink());
  TurnLog logged(turn, candidate.label, logging);
  workbench::TurnEvents& events = logging.asked ? static_cast<workbench::TurnEvents&>(logged)
                                                : turn;
  // With a port chosen, on the connection the walk found the modem on.
  const workbench::Inspection found = options.port_auto
                                          ? engine.InspectFound(*choice.Chosen(), events)
                                          : engine.Inspect(candidate, events);
  if (logging.asked) logged.Finish(found);
  if (found.cancelled) return ReportInterrupted(found.last_step);
  ShowInspection(options, found);
  if (options.json) WriteConsoleText(ConsoleStream::kOut, found.record);
  if (!found.report_error.empty())
    WriteConsoleText(ConsoleStream::kErr, ReportErrorLine(found.report_error));
  return ExitStatusOf(found);
}

int RunPlan(const CliOptions& options, workbench::CancelToken& cancel) {
#ifdef _WIN32
  // No --plan on this system: the option table has no row for it.
  (void)options;
  (void)cancel;
  return kUsageStatus;
#else
  workbench::Engine engine(SettingsOf(options), cancel);
  if (!CheckRate(options)) return kUsageStatus;
  workbench::PortChoice choice;
  Candidate candidate;
  int status = kSuccessStatus;
  LogFolder folder;
  const TurnLogging logging = OpenLogging(options.log_dir, options.verbose, true, &folder);
  if (!InspectedPort(options, engine, &choice, &candidate, &status)) return status;

  // stdout carries the plan alone, its lines or its JSON: the look's own
  // lines go to stderr.
  InspectTurn turn(candidate.label, ConsoleTurn::Sink([](ConsoleStream, const std::string& text) {
                     WriteConsoleText(ConsoleStream::kErr, text);
                   }));
  TurnLog logged(turn, candidate.label, logging);
  workbench::TurnEvents& events = logging.asked ? static_cast<workbench::TurnEvents&>(logged)
                                                : turn;
  const workbench::Inspection found = options.port_auto
                                          ? engine.InspectFound(*choice.Chosen(), events)
                                          : engine.Inspect(candidate, events);
  if (logging.asked) logged.Finish(found);
  if (found.cancelled) return ReportInterrupted(found.last_step);
  if (!found.planned) {
    ShowInspection(options, found);
    return kFailedStatus;
  }
  if (options.json) {
    WriteConsoleText(ConsoleStream::kOut,
                     workbench::PlanAnswerLine(found.candidate.name.Valid()
                                                   ? found.candidate.name.Device()
                                                   : found.candidate.label,
                                               found.probe.found_rate, found.plan));
  } else {
    std::string text;
    for (const config::profile::PlanEntry& e : found.plan.entries)
      text += base::EscapedText(config::profile::PlanLine(e)) + "\n";
    WriteConsoleText(ConsoleStream::kOut, text);
  }
  return ExitStatusOfPlan(found.plan);
#endif
}

}  // namespace velmo::cli

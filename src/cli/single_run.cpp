// A single run and --inspect: one port, its lines as they come.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>

#include "cli/console_turn.h"
#include "cli/interrupt.h"
#include "cli/modes.h"
#include "cli/run_explanation.h"
#include "config/check/check_format.h"
#include "config/texts.h"

namespace velmo::cli {

using modem_config::Outcome;
using modem_config::RunResult;
using workbench::Candidate;

int ExitStatusOf(const workbench::TurnOutcome& turn) {
  const int status = ExitStatusOf(turn.result);
  if (status != 0) return status;
  // A modem that will not come back as stored is no configured modem for
  // the metering computer; one that cannot say leaves the run's status.
  if (turn.verified && turn.verify.verdict == velmo::verify::Verdict::kNotKept) return 1;
  return turn.report_error.empty() ? 0 : 1;
}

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

workbench::Settings SettingsOf(const CliOptions& options) {
  workbench::Settings s;
  s.devices = options.devices;
  if ((options.mode == CliMode::kAll || options.mode == CliMode::kWatch) &&
      options.port_given && !options.port_auto)
    s.port_number = static_cast<int>(options.port);
  s.rate_index = options.rate_index;
  s.check = options.check;
  s.verify = options.verify != CliOptions::Verify::kNo;
  s.verify_method = options.verify == CliOptions::Verify::kReset ? velmo::verify::Method::kReset
                                                                 : velmo::verify::Method::kSoft;
  s.transcript = options.verbose;
  s.report_path = options.report;
  s.force = options.force;
  return s;
}

bool OpenReport(workbench::Engine& engine) {
  std::string error;
  if (engine.OpenReport(&error)) return true;
  WriteConsoleText(ConsoleStream::kErr,
                   "velmo-modem-config: cannot open the report file " + error + "\n");
  return false;
}

bool CheckRate(const CliOptions& options) {
  if (modem_config::RateFromSelection(options.rate_index) != 0) return true;
  WriteConsoleText(ConsoleStream::kErr,
                   FormatBox(config_text::kErrorCaption, config_text::kBadRate) +
                       ExplanationLine(ExplainWithoutRun(modem_config::Failure::kBadRate)));
  return false;
}

int RequireReady(const CliOptions& options, const workbench::TurnOutcome& outcome, int status) {
  if (!options.require_ready || status != 0 || !outcome.checked ||
      outcome.check.verdict == modem_check::Verdict::kReady)
    return status;
  WriteConsoleText(ConsoleStream::kErr,
                   "velmo-modem-config: --require-ready: the modem is configured but " +
                       outcome.check.verdict_text + "\n");
  return 1;
}

int ReportInterrupted(const std::string& last_step) {
  const int sig = cli_interrupt::Received();
  WriteConsoleText(ConsoleStream::kErr,
                   "velmo-modem-config: interrupted by " + cli_interrupt::SignalName(sig) +
                       workbench::WhereCutShort(last_step) +
                       "; the port is closed\n");
  return 128 + sig;
}

namespace {

// The port of a single run: --device, or COM N (its tty on Linux); a number
// out of range is passed on for the run to say so.
Candidate SingleCandidate(const CliOptions& options) {
  Candidate c;
  if (!options.devices.empty())
    c.name = options.devices[0];
  else if (options.port_index >= 0)
    c.name = PortName::ComPort(options.port_index + 1);
  c.number = options.port_index >= 0 ? options.port_index + 1 : 0;
  // Named as the user named it: the path or URL, else the COM number.
  c.label = options.devices.empty() ? "COM" + std::to_string(options.port)
                                    : options.devices[0].Display();
  return c;
}

}  // namespace

int RunConfigureOne(const CliOptions& options, workbench::CancelToken& cancel) {
  workbench::Engine engine(SettingsOf(options), cancel);
  if (!OpenReport(engine)) return 2;
  SingleRunEvents events;
  const workbench::TurnOutcome outcome = engine.RunTurn(SingleCandidate(options), events);
  // A signal ends the run at its next wait; what it shows then is not the
  // run's outcome.
  if (outcome.cancelled) return ReportInterrupted(outcome.last_step);
  return RequireReady(options, outcome, ExitStatusOf(outcome));
}

namespace {

// --inspect --port auto: the ports left out and each one's verdict.
class ProbeEvents : public workbench::EngineEvents {
 public:
  void LeftOut(const SerialPortInfo& port) override {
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
  void ProbeEnded(const modem_config::ProbeResult& probe) override {
    if (probe.found_rate != 0)
      Print(ConsoleStream::kOut, "modem on " + label_ + " answers at " +
                                     std::to_string(probe.found_rate) + " bit/s\n");
  }
};

}  // namespace

int RunInspect(const CliOptions& options, workbench::CancelToken& cancel) {
  workbench::Engine engine(SettingsOf(options), cancel);
  // --report: one record of what was found, appended as the runs append.
  workbench::ReportFile report;
  if (!options.report.empty()) {
    std::string error;
    if (!report.Open(options.report, &error)) {
      WriteConsoleText(ConsoleStream::kErr,
                       "velmo-modem-config: cannot open the report file " + error + "\n");
      return 2;
    }
  }
  Candidate candidate;
  workbench::AutoChoice choice;
  workbench::PortProbe* chosen = nullptr;
  if (options.port_auto) {
    // Which port: the probe walk on every candidate at once, as --port auto.
    ProbeEvents events;
    choice = engine.ChoosePort(events);
    if (choice.cancelled) return 128 + cli_interrupt::Received();
    if (choice.found.size() != 1) {
      WriteConsoleText(ConsoleStream::kErr,
                       choice.found.empty()
                           ? FormatBox(config_text::kErrorCaption, config_text::kNoModem) +
                                 ExplanationLine(ExplainNoModemOnAnyPort(choice.probes.size()))
                           : "velmo-modem-config: a modem answers on more than one "
                             "port; name the one to inspect with --device\n");
      return choice.found.empty() ? 1 : 2;
    }
    chosen = choice.found[0];
    candidate = chosen->candidate;
  } else {
    candidate = SingleCandidate(options);
    if (candidate.number == 0) {
      WriteConsoleText(ConsoleStream::kErr,
                       FormatBox(config_text::kErrorCaption, config_text::kBadPort) +
                           ExplanationLine(ExplainWithoutRun(modem_config::Failure::kBadPort)));
      return 2;
    }
  }

  // With --json, stdout carries the JSON alone: the turn's lines go to
  // stderr.
  InspectTurn turn(candidate.label,
                   options.json ? ConsoleTurn::Sink([](ConsoleStream, const std::string& text) {
                     WriteConsoleText(ConsoleStream::kErr, text);
                   })
                                : ConsoleTurn::Sink());
  const auto start = std::chrono::steady_clock::now();
  // With --port auto, on the connection the walk found the modem on.
  const workbench::Inspection found =
      chosen != nullptr ? engine.InspectFound(*chosen, turn) : engine.Inspect(candidate, turn);
  if (found.cancelled) return ReportInterrupted(found.last_step);
  const bool answered = found.probe.found_rate != 0;

  workbench::InspectionEntry entry;
  entry.device = candidate.name.Valid() ? candidate.name.Device() : candidate.label;
  entry.adapter = candidate.adapter;
  entry.probe = &found.probe;
  entry.open_failure = found.open_failure;
  if (answered) {
    entry.check = &found.check;
    entry.settings = &found.settings;
  }
  entry.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                            start)
          .count());
  const std::string record = workbench::InspectionLine(entry, std::time(nullptr));

  int status = answered ? 0 : 1;
  if (!answered) {
    WriteConsoleText(ConsoleStream::kErr,
                     FormatBox(config_text::kErrorCaption, found.probe.message) +
                         ExplanationLine(ExplainWithoutRun(
                             found.probe.open_failed ? modem_config::Failure::kOpen
                                                     : modem_config::Failure::kNoModem,
                             found.probe.steps)));
    if (found.probe.open_failed || !found.cause.empty()) {
      workbench::TurnOutcome as_turn;
      as_turn.candidate = candidate;
      if (found.probe.open_failed) as_turn.result.failure = modem_config::Failure::kOpen;
      as_turn.result.system_error = found.probe.system_error;
      as_turn.busy_holder = found.busy_holder;
      as_turn.refusal = found.refusal;
      as_turn.cause = found.cause;
      WriteConsoleText(ConsoleStream::kErr, OpenHintLine(as_turn));
    }
  } else if (!options.json) {
    std::string text;
    for (const std::string& line : modem_check::FormatCheck(found.check)) text += line + "\n";
    for (const std::string& line : modem_check::FormatSettings(found.settings))
      text += line + "\n";
    WriteConsoleText(ConsoleStream::kOut, text);
  }
  if (options.json) WriteConsoleText(ConsoleStream::kOut, record);
  if (report.IsOpen()) {
    std::string error;
    if (!report.Append(record, &error)) {
      WriteConsoleText(ConsoleStream::kErr, ReportErrorLine(error));
      status = 1;
    }
  }
  return status;
}

}  // namespace velmo::cli

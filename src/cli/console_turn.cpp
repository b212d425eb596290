/*
 * Turns what the engine reports of a port's turn into the text the console shows, and picks stdout
 * or stderr for it. The free functions build the text, line feeds included, and print nothing;
 * ConsoleTurn receives the events and hands the text to its sink. A run's result has to arrive
 * through RunEnded before its boxes arrive through Line, because the plain words under a box are
 * made from that result and kept in BoxExplainer until the box comes. TurnEnded then adds why the
 * port failed and whether the record was lost.
 */
#include "cli/console_turn.h"

#include <utility>

#include "cli/open_hint.h"
#include "cli/run_explanation.h"
#include "config/texts.h"
#include "ports/port_list_format.h"
#include "base/byte_text.h"

namespace velmo::cli {

using velmo::workbench::LineKind;
using velmo::workbench::PortProbe;
using velmo::workbench::TurnOutcome;
using velmo::workbench::TurnStatus;

std::string FormatBox(const std::string& caption, const std::string& text) {
  if (caption.empty()) return text + "\n";
  return "[" + caption + "] " + text + "\n";
}

// Errors, warnings and the transcript share stderr with the progress lines, so a redirected stdout
// keeps the results apart from them. A kind not listed here would go to stderr too.
ConsoleStream StreamOf(LineKind kind) {
  switch (kind) {
    case LineKind::kAdvisory:
    case LineKind::kSuccess:
    case LineKind::kFinding:
    case LineKind::kVerification:
      return ConsoleStream::kOut;
    case LineKind::kError:
    case LineKind::kTranscript:
    case LineKind::kWarning:
      break;
  }
  return ConsoleStream::kErr;
}

std::string ShownLine(LineKind kind, const std::string& text) {
  switch (kind) {
    case LineKind::kError: return FormatBox(config::kErrorCaption, text);
    case LineKind::kAdvisory: return FormatBox(config::kAdvisoryCaption, text);
    case LineKind::kSuccess: return FormatBox(config::kSuccessCaption, text);
    case LineKind::kWarning: return "velmo-modem-config: warning: " + text + "\n";
    case LineKind::kFinding:
    case LineKind::kVerification:
    case LineKind::kTranscript:
      break;
  }
  return text + "\n";
}

std::string ProgressLine(const std::string& label, const TurnStatus& status) {
  // A rate other than 0 means probing and wins over the step, which is then not shown. With 0 the
  // line is the step's text alone, without the port's label.
  if (status.probe_rate != 0)
    return "-- looking for the modem on " + label + " at " + std::to_string(status.probe_rate) +
           " bit/s\n";
  return "-- " + status.step + "\n";
}

namespace {

// The common end of both VerdictLine overloads, where the order of the tests decides. A found rate
// wins, so a cause set beside it is not shown. After a failed open the port's own cause replaces
// the hint worked out from device, error and holder; with both empty the line stops after "cannot
// be opened".
std::string Verdict(const std::string& label, unsigned long found_rate, bool open_failed,
                    const std::string& device, DWORD system_error, long holder,
                    const std::string& cause) {
  if (found_rate != 0)
    return "-- " + label + ": modem found at " + std::to_string(found_rate) + " bit/s\n";
  if (open_failed) {
    const std::string hint =
        !cause.empty() ? cause : OpenFailureHint(device, system_error, holder);
    return "-- " + label + ": cannot be opened" + (hint.empty() ? "" : ": " + hint) + "\n";
  }
  // The line was there but failed under the walk (a network port whose
  // server went away): the port's own word on it.
  if (!cause.empty()) return "-- " + label + ": no modem answers: " + cause + "\n";
  return "-- " + label + ": no modem answers\n";
}

}  // namespace

std::string VerdictLine(const PortProbe& p) {
  std::string lines;
  for (const std::string& warning : p.warnings) lines += ShownLine(LineKind::kWarning, warning);
  // A refusal settles the verdict without a look at the probe's result, but the warnings gathered
  // above still come first.
  if (!p.refusal.empty())
    return lines + "-- " + p.candidate.label + ": cannot be opened: " + p.refusal + "\n";
  return lines + Verdict(p.candidate.label, p.result.found_rate, p.result.open_failed,
                         p.candidate.name.Device(), p.result.system_error, p.busy_holder,
                         p.cause);
}

std::string VerdictLine(const TurnOutcome& t) {
  if (!t.refusal.empty())
    return "-- " + t.candidate.label + ": cannot be opened: " + t.refusal + "\n";
  // The kind of failure stands in for the flag a probe carries. A turn that found no rate and
  // failed in another way than at opening therefore reads "no modem answers".
  return Verdict(t.candidate.label, t.result.found_rate,
                 t.result.failure == config::Failure::kOpen, t.candidate.name.Device(),
                 t.result.system_error, t.busy_holder, t.cause);
}

std::string OpenHintLine(const TurnOutcome& t) {
  // The port's own word on why it failed (a network port), after any
  // failure of the run, comes first.
  if (!t.cause.empty()) return t.cause + "\n";
  // From here on only a failed open is explained, so a refusal beside another kind of failure
  // gives no line.
  if (t.result.failure != config::Failure::kOpen) return std::string();
  if (!t.refusal.empty()) return t.refusal + "\n";
  const std::string hint =
      OpenFailureHint(t.candidate.name.Device(), t.result.system_error, t.busy_holder);
  return hint.empty() ? std::string() : hint + "\n";
}

std::string LeftOutLine(const ports::SerialPortInfo& port) {
  return "-- " + base::EscapedText(port.name) + ": " +
         (port.console ? "the kernel's console" : ports::PortState(port)) + ", left out\n";
}

std::string ReportErrorLine(const std::string& error) {
  return "velmo-modem-config: the report record was not written: " + error + "\n";
}

// An empty sink is replaced by the default one here because Print calls sink_ without testing it,
// and calling an empty std::function throws.
ConsoleTurn::ConsoleTurn(std::string label, Sink sink)
    : label_(std::move(label)),
      sink_(sink ? std::move(sink)
                  : Sink([](ConsoleStream s, const std::string& t) { WriteConsoleText(s, t); })) {}

void ConsoleTurn::StatusChanged(const TurnStatus& status) {
  Print(ConsoleStream::kErr, ProgressLine(label_, status));
}

void ConsoleTurn::Line(LineKind kind, const std::string& text) {
  // The text and its plain words reach the sink in one call and on one stream, so the explanation
  // stays directly under its box.
  Print(StreamOf(kind), ShownLine(kind, text) + explainer_.After(kind));
}

std::string ExplanationLine(const std::string& text) {
  return text.empty() ? std::string() : "  " + text + "\n";
}

void BoxExplainer::RunEnded(const config::RunResult& result) {
  // Both lines are made now and kept as text, so the result need not outlive this call. A later
  // run's result replaces both.
  advisory_ = ExplanationLine(ExplainAdvisory(result));
  outcome_ = ExplanationLine(ExplainOutcome(result));
}

std::string BoxExplainer::After(LineKind kind) const {
  switch (kind) {
    case LineKind::kAdvisory:
      return advisory_;
    case LineKind::kError:
    case LineKind::kSuccess:
      return outcome_;
    case LineKind::kFinding:
    case LineKind::kTranscript:
    case LineKind::kVerification:
    case LineKind::kWarning:
      break;
  }
  return std::string();
}

void ConsoleTurn::TurnEnded(const TurnOutcome& outcome) {
  // A cancelled turn ends without a word, even when its record was not written.
  if (outcome.cancelled) return;
  // The hint may be empty and is still passed on, so a sink must accept empty text.
  Print(ConsoleStream::kErr, OpenHintLine(outcome));
  if (!outcome.report_error.empty())
    Print(ConsoleStream::kErr, ReportErrorLine(outcome.report_error));
}

}  // namespace velmo::cli

// How the console shows what the engine tells of a port's turn: the run's
// boxes as "[caption] text", progress as "-- ..." lines, the check's
// findings and the transcript, each on its stream.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/console_output.h"
#include "cli/turn_logging.h"
#include "workbench/engine.h"

namespace velmo::cli {

// "[caption] text" and a line feed; the text alone for an empty caption.
std::string FormatBox(const std::string& caption, const std::string& text);

// The stream a line goes to, and the line as shown, with its LF.
ConsoleStream StreamOf(velmo::workbench::LineKind kind);
std::string ShownLine(velmo::workbench::LineKind kind, const std::string& text);

// "-- looking for the modem on /dev/ttyUSB0 at 9600 bit/s", "-- AT&F",
// with its LF.
std::string ProgressLine(const std::string& label, const velmo::workbench::TurnStatus& status);

// "-- /dev/ttyUSB0: modem found at 9600 bit/s", "-- PORT: no modem answers",
// "-- PORT: cannot be opened: <why>", with its LF.
std::string VerdictLine(const velmo::workbench::PortProbe& probe);
std::string VerdictLine(const velmo::workbench::TurnOutcome& turn);

// The line after the run's own text when the port could not be opened, or
// when its kind says why it failed (a network port's server closed the
// connection), with its LF; empty when nothing more can be said.
std::string OpenHintLine(const velmo::workbench::TurnOutcome& turn);

// The plain-words line after one of the run's texts, indented under it,
// with its LF; empty for an empty text.
std::string ExplanationLine(const std::string& text);

// The line after each box of a run: the run's result is told before its
// boxes (TurnEvents::RunEnded), and each box's line is made from it.
class BoxExplainer {
 public:
  void RunEnded(const config::RunResult& result);
  // ExplanationLine after a line of this kind; empty after any other line,
  // and before the result is known.
  std::string After(velmo::workbench::LineKind kind) const;

 private:
  std::string advisory_;  // the lines after the advisory box
  std::string outcome_;   // and after the last box
};

// A turn shown as it goes: each line at once, through sink (stdout and
// stderr by default).
class ConsoleTurn : public velmo::workbench::TurnEvents {
 public:
  using Sink = std::function<void(ConsoleStream, const std::string&)>;
  explicit ConsoleTurn(std::string label, Sink sink = {});

  void StatusChanged(const velmo::workbench::TurnStatus& status) override;
  void RunEnded(const config::RunResult& result) override { explainer_.RunEnded(result); }
  // A box's line is followed by its plain words.
  void Line(velmo::workbench::LineKind kind, const std::string& text) override;
  // The reason a port failed and a record that was not written.
  void TurnEnded(const velmo::workbench::TurnOutcome& outcome) override;

 protected:
  void Print(ConsoleStream stream, const std::string& text) { sink_(stream, text); }
  const std::string label_;

 private:
  Sink sink_;
  BoxExplainer explainer_;
};

// The engine's events of a single run: one console turn, logged with
// --log-dir.
class SingleRunEvents : public velmo::workbench::EngineEvents {
 public:
  std::unique_ptr<velmo::workbench::TurnEvents> TurnStarted(
      const velmo::workbench::Candidate& candidate, velmo::workbench::CancelToken&) override;
  TurnLogging logging;
};

// "-- PORT: busy (held by 812 ModemManager), left out", with its LF.
std::string LeftOutLine(const ports::SerialPortInfo& port);

// "velmo-modem-config: the report record was not written: <why>", with its LF.
std::string ReportErrorLine(const std::string& error);

}  // namespace velmo::cli

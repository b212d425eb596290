// --all and --watch on the console: each port's lines as one block when its
// turn ends, the live status board on a terminal, the running tally and the
// summary.
#include <memory>
#include <mutex>

#include "cli/console_colour.h"
#include "cli/console_turn.h"
#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/modes.h"
#include "cli/run_explanation.h"
#include "cli/shortfall_text.h"
#include "cli/turn_log.h"
#include "cli/workbench_output.h"
#include "config/texts.h"

namespace velmo::cli {

namespace {

using workbench::LineKind;
using workbench::PortRow;
using workbench::TurnOutcome;
using workbench::TurnStatus;

// Writes straight to the console, past the lock and the board of CWorkbenchOutput. RunAll and
// RunWatch use it only after the engine has returned; a line printed while turns run belongs in
// out_.Line.
void Err(const std::string& text) { WriteConsoleText(ConsoleStream::kErr, text); }

// "-- PORT: text", with its LF.
std::string PortLine(const std::string& port, const std::string& text) {
  std::string line = "-- ";
  line += port;
  line += ": ";
  line += text;
  line += '\n';
  return line;
}

// The found rows, then the tally, on stdout.
void PrintSummary(const std::vector<PortRow>& found) {
  // Both callers come here only with at least one row, so the count is never 0.
  WriteConsoleText(ConsoleStream::kOut,
                   "\n" + workbench::FormatSummary(found) + std::to_string(found.size()) +
                       (found.size() == 1 ? " modem: " : " modems: ") +
                       workbench::TallyText(found) + "\n");
}

std::string InterruptedBy() {
  return "velmo-modem-config: interrupted by " +
         SignalName(ReceivedSignal());
}

// A port whose modem has its turn on another of its ports.
std::string SameModemLine(const TurnOutcome& outcome) {
  return PortLine(outcome.candidate.label,
                  "another port of the modem on " + outcome.same_modem_port +
                      (outcome.imei.empty() ? std::string() : " (IMEI " + outcome.imei + ")") +
                      "; configured once, there");
}

// The rows of the turns where a modem answered, as they end, for the tally.
struct Tally {
  // Set before the engine starts and only read by the turns, so it needs no lock.
  bool shown = false;  // after each block (--watch)
  // Guards found, which turns on different ports append to as they end.
  workbench::Mutex mutex;
  // Serves the running tally only; the closing summary is made from the rows the engine returns.
  std::vector<PortRow> found;
};

// One port's turn: its lines gathered, its status on the board, one block
// when it ends.
class BlockTurn : public workbench::TurnEvents {
 public:
  // out and tally are kept by reference. They are locals of RunAll or RunWatch and must outlive
  // the turn.
  BlockTurn(std::string label, CWorkbenchOutput& out, Tally& tally, bool bell)
      : label_(std::move(label)), out_(out), tally_(tally), bell_(bell) {}

  // The progress line is kept for the block in every case, while the board shows the status at
  // once and only on a live terminal.
  void StatusChanged(const TurnStatus& status) override {
    lines_.Add(ConsoleStream::kErr, ProgressLine(label_, status));
    out_.Status(label_, status.Text());
  }
  // The result is stored in the explainer here, and Line asks the same explainer for words to put
  // after a line.
  void RunEnded(const config::RunResult& result) override { explainer_.RunEnded(result); }
  void Line(LineKind kind, const std::string& text) override {
    lines_.Add(StreamOf(kind), ShownLine(kind, text) + explainer_.After(kind));
  }
  // Every path calls out_.Block exactly once, even with nothing to print, because Block also takes
  // the port off the board. A path without it would leave a stale status line there. Only the last
  // path, a modem's own run, prints the gathered lines and adds to the tally.
  void TurnEnded(const TurnOutcome& outcome) override {
    const PortRow& row = outcome.row;
    // This test must come before the plain known_modem one, which would catch these turns too and
    // give them the text about an earlier turn of the watch.
    if (outcome.known_modem && !outcome.same_modem_port.empty()) {
      out_.Block(label_, "", {{ConsoleStream::kErr, SameModemLine(outcome)}});
      return;
    }
    if (outcome.known_modem) {
      out_.Block(label_, "",
                 {{ConsoleStream::kErr,
                   PortLine(label_, "the modem with IMEI " + outcome.imei +
                                        " was configured earlier in this watch; it is not "
                                        "written again")}});
      return;
    }
    if (outcome.result.found_rate == 0) {
      // No modem here: its verdict line, not the run's lines (once while
      // the port stays), and no record.
      const bool tell = !outcome.repeat && !outcome.cancelled;
      out_.Block(label_, "", tell ? CWorkbenchOutput::Lines{{ConsoleStream::kErr,
                                                              VerdictLine(outcome)}}
                                  : CWorkbenchOutput::Lines{});
      return;
    }
    // The closing line has to be added before Block, which prints lines_ as it stands. For a
    // cancelled run the report error is not mentioned.
    if (outcome.cancelled)
      lines_.Add(ConsoleStream::kErr, "-- " + row.message + "; the port is closed\n");
    else if (!outcome.report_error.empty())
      lines_.Add(ConsoleStream::kErr, ReportErrorLine(outcome.report_error));
    out_.Block(label_, workbench::VerdictWord(row), lines_.Lines());
    // The engineer at the next table hears a modem done, and a failure
    // apart from a success.
    if (bell_ && !outcome.cancelled)
      RingBell(row.verdict == workbench::PortVerdict::kFailed || row.profile_not_kept);
    // The lock is held until the tally is printed, so counts appear in the order the rows were
    // added: two turns ending together print the tally of one, then of two. out_.Line takes the
    // output's lock inside this one, so the output must never call back into the tally.
    std::lock_guard<workbench::Mutex> hold(tally_.mutex);
    tally_.found.push_back(row);
    // An interrupted row is still added to found, but prints no tally of its own.
    if (tally_.shown && row.verdict != workbench::PortVerdict::kInterrupted)
      out_.Line(ConsoleStream::kErr, "-- " + workbench::TallyText(tally_.found) + "\n");
  }

 private:
  const std::string label_;
  CWorkbenchOutput& out_;
  Tally& tally_;
  const bool bell_;
  // Has no lock, so the events of one turn must come one at a time.
  CPortLines lines_;
  BoxExplainer explainer_;
};

// Gives each candidate its own BlockTurn and prints the engine's notices between the blocks. Those
// that can meet a drawn board go through out_.Line, which wipes and redraws it. logging and bell
// must be set before the engine starts, since TurnStarted reads them.
class WorkbenchEvents : public workbench::EngineEvents {
 public:
  WorkbenchEvents(CWorkbenchOutput& out, Tally& tally) : out_(out), tally_(tally) {}
  TurnLogging logging;  // --log-dir: the turns where a modem answered
  bool bell = false;    // --bell

  void LeftOut(const ports::SerialPortInfo& port) override { Err(LeftOutLine(port)); }
  void Candidates(const std::vector<workbench::Candidate>& candidates) override {
    std::string names;
    // Each label brings its own leading space, as in "-- probing COM3 COM7".
    for (const workbench::Candidate& c : candidates) names += " " + c.label;
    Err(candidates.empty() ? std::string("-- no serial port to probe\n")
                           : "-- probing" + names + "\n");
  }
  std::unique_ptr<workbench::TurnEvents> TurnStarted(const workbench::Candidate& candidate,
                                                     workbench::CancelToken&) override {
    // The log goes around the BlockTurn, so it sees each event first and can hold transcript lines
    // back from the block.
    return Logged(std::make_unique<BlockTurn>(candidate.label, out_, tally_, bell),
                  candidate.label, logging);
  }
  void OtherPortOfModem(const workbench::Candidate& port,
                        const workbench::Candidate& command) override {
    out_.Line(ConsoleStream::kErr,
              PortLine(port.label, "another port of the modem on " + command.label +
                                       "; configured once, there"));
  }
  void PortGone(const workbench::Candidate& candidate) override {
    out_.Line(ConsoleStream::kErr, "-- " + candidate.label + ": gone\n");
  }
  void LookEnded(const workbench::Candidate& candidate,
                 const workbench::LookReport& report) override {
    using Seen = workbench::WatchBook::Seen;
    // Only these three findings are printed; with another value of seen the look passes in
    // silence.
    if (report.seen == Seen::kModemLeft)
      out_.Line(ConsoleStream::kErr, PortLine(candidate.label, "the modem no longer answers"));
    else if (report.seen == Seen::kOtherModem)
      out_.Line(ConsoleStream::kErr,
                PortLine(candidate.label, "another modem answers (IMEI " + report.imei +
                                              ", was " + report.before_imei + ")"));
    else if (report.seen == Seen::kImeiUnsteady)
      out_.Line(ConsoleStream::kErr,
                PortLine(candidate.label,
                         "the modem's IMEI reads differently each time (was " +
                             report.before_imei + ", now " + report.imei +
                             "): the same modem, known by its port from now on"));
  }

 private:
  CWorkbenchOutput& out_;
  Tally& tally_;
};

}  // namespace

int RunAll(const CliOptions& options, workbench::CancelToken& cancel) {
  workbench::Engine engine(SettingsOf(options), cancel);
  // Checked before the log folder is opened and a port is tried, so a bad report file or rate ends
  // the run with nothing started.
  if (!OpenReport(engine) || !CheckRate(options)) return kUsageStatus;

  const std::unique_ptr<CWorkbenchOutput> out = CWorkbenchOutput::ForConsole();
  Tally tally;
  WorkbenchEvents events(*out, tally);
  LogFolder folder;
  // events.logging keeps a pointer to folder, which is why folder lives here for the whole run.
  // The false is every_turn: a port where nothing answered gets no file.
  events.logging = OpenLogging(options.log_dir, options.verbose, false, &folder);
  events.bell = options.bell;
  workbench::Shortfall shortfall;
  const std::vector<PortRow> rows = engine.RunAll(events, &shortfall);

  std::vector<PortRow> found;
  // rows also holds ports without a modem. They stay out of the summary, but rows.size() counts
  // them for the explanation below.
  for (const PortRow& row : rows)
    if (workbench::ModemFound(row)) found.push_back(row);
  // Tested before the other results, so an interrupted run never claims that no modem is there,
  // and its status comes from the signal instead of the runs.
  if (cancel.Cancelled()) {
    if (!found.empty()) PrintSummary(found);
    Err(InterruptedBy() + "; every port is closed\n");
    return InterruptedStatus(ReceivedSignal());
  }
  // Ports left unprobed: what was found is configured and summed up, and
  // the status says the run did not cover every port; no word that no
  // modem is there, which is not known.
  if (!found.empty())
    PrintSummary(found);
  else if (shortfall.count == 0)
    Err(FormatBox(config::kErrorCaption, config::kNoModem) +
        ExplanationLine(ExplainNoModemOnAnyPort(rows.size())));
  // Printed besides the summary, not instead of it: with 3 modems found and 1 port left unprobed
  // both appear, with none found and 2 unprobed only this line does.
  if (shortfall.count != 0) Err(ShortfallLine(shortfall));
  return ExitStatusOf(found, shortfall, engine.ReportFailed());
}

int RunWatch(const CliOptions& options, workbench::CancelToken& cancel) {
  workbench::Engine engine(SettingsOf(options), cancel);
  if (!OpenReport(engine) || !CheckRate(options)) return kUsageStatus;

  const std::unique_ptr<CWorkbenchOutput> out = CWorkbenchOutput::ForConsole();
  Tally tally;
  // Must be set before engine.RunWatch, as the turns read it without a lock. RunAll leaves it
  // false and prints no running tally.
  tally.shown = true;
  WorkbenchEvents events(*out, tally);
  LogFolder folder;
  events.logging = OpenLogging(options.log_dir, options.verbose, false, &folder);
  events.bell = options.bell;
  std::string what;
  // Stays empty when no devices were given, and the line then says "the serial ports".
  for (const serial::PortName& d : options.devices) what += " " + d.Given();
  out->Line(ConsoleStream::kErr,
            "-- watching" + (what.empty() ? std::string(" the serial ports") : what) +
                " for modems; Ctrl+C ends\n");

  // Does not return until the watch is over, so everything below is the closing report.
  const std::vector<PortRow> found = engine.RunWatch(events);
  if (found.empty()) {
    Err(InterruptedBy() + "; no modem was found\n");
    Err(FormatBox(config::kErrorCaption, config::kNoModem) +
        ExplanationLine(ExplainNoModemWhileWatching()));
    return ExitStatusOf(found, workbench::Shortfall(), engine.ReportFailed());
  }
  PrintSummary(found);
  Err(InterruptedBy() + "; every port is closed\n");
  // Unlike RunAll, the status comes from the runs and not from the signal, as a signal is the
  // usual end of a watch.
  return ExitStatusOf(found, workbench::Shortfall(), engine.ReportFailed());
}

}  // namespace velmo::cli

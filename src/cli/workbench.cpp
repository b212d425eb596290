#include "cli/workbench.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>

#include "cli/console_ui.h"
#include "cli/interrupt.h"
#include "cli/port_watch.h"
#include "cli/single_run.h"
#include "cli/threads.h"
#include "cli/watch_book.h"
#include "config/check/check_format.h"
#include "config/texts.h"

using modem_config::Outcome;

namespace {

std::uint64_t SteadyMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void Err(const std::string& text) { WriteConsoleText(ConsoleStream::kErr, text); }

PortVerdict VerdictOf(const modem_config::RunResult& r) {
  switch (r.outcome) {
    case Outcome::kConfigured: return PortVerdict::kConfigured;
    case Outcome::kConfiguredWithAdvisory: return PortVerdict::kAdvisory;
    default: return PortVerdict::kFailed;
  }
}

// The found rows, then the tally, on stdout.
void PrintSummary(const std::vector<PortRow>& found) {
  WriteConsoleText(ConsoleStream::kOut, "\n" + FormatSummary(found) +
                                            std::to_string(found.size()) +
                                            (found.size() == 1 ? " modem: " : " modems: ") +
                                            TallyText(found) + "\n");
}

std::string InterruptedBy() {
  return "velmo-modem-config: interrupted by " +
         cli_interrupt::SignalName(cli_interrupt::Received());
}

bool CheckRate(const CliOptions& options) {
  if (modem_config::RateFromSelection(options.rate_index) != 0) return true;
  Err(FormatBox(config_text::kErrorCaption, config_text::kBadRate));
  return false;
}

}  // namespace

PortRow RunPortTurn(const CliOptions& options, const Candidate& candidate,
                    CWorkbenchOutput& out, CReportFile* report, bool quiet_no_modem,
                    bool* report_error) {
  const std::uint64_t start = SteadyMs();
  const PortTarget& target = candidate.target;
  PortRow row;
  row.port = target.label;
  row.adapter = candidate.adapter;

  CPortLines lines;
  CConsoleUi* progress = nullptr;
  CConsoleUi ui(target.number - 1, options.rate_index, target.label,
                [&](ConsoleStream stream, const std::string& text) {
                  lines.Add(stream, text);
                  if (progress && !progress->LastStep().empty())
                    out.Status(row.port, progress->LastStep());
                });
  progress = &ui;

  // The run's own probe walk is the probe: until a modem answers it sends
  // only "AT", and where one answers the run goes on at once on the
  // connection it has, without a second walk.
  auto ops = std::make_unique<CPortOps>(target);
  const TargetOutcome outcome =
      ConfigureTarget(options, target, *ops, ui, nullptr, candidate.adapter);
  const long busy_holder = ops->BusyHolder();
  ops.reset();  // the port is let go before its block says it is done
  const modem_config::RunResult& r = outcome.result;
  row.ms = SteadyMs() - start;

  const bool interrupted = cli_interrupt::Received() != 0;
  if (r.found_rate == 0) {
    // No modem here: its verdict line, not the run's boxes, and no record.
    PortProbe probe;
    probe.candidate = candidate;
    probe.result.open_failed = r.failure == modem_config::Failure::kOpen;
    probe.result.system_error = r.system_error;
    probe.busy_holder = busy_holder;
    const bool tell = !quiet_no_modem && !interrupted;
    out.Block(row.port, "", tell ? CWorkbenchOutput::Lines{{ConsoleStream::kErr,
                                                             VerdictLine(probe)}}
                                 : CWorkbenchOutput::Lines{});
    return row;
  }

  row.found_rate = r.found_rate;
  row.message = r.message;
  row.advisory_code = r.advisory_code;
  if (interrupted) {
    // Cut short: not the run's outcome, and no record of it.
    row.verdict = PortVerdict::kInterrupted;
    row.message = "interrupted" + (ui.LastStep().empty() ? std::string()
                                                         : " at " + ui.LastStep());
    lines.Add(ConsoleStream::kErr, "-- " + row.message + "; the port is closed\n");
  } else {
    row.verdict = VerdictOf(r);
    if (outcome.checked) {
      row.checked = true;
      row.check = modem_check::ShortVerdict(outcome.check);
    }
    if (report) {
      ReportEntry entry;
      entry.device = TargetDevice(target);
      entry.adapter = candidate.adapter;
      entry.result = &r;
      entry.check = outcome.checked ? &outcome.check : nullptr;
      std::string error;
      if (!report->Append(ReportLine(entry, SecondsNow()), &error)) {
        lines.Add(ConsoleStream::kErr,
                  "velmo-modem-config: the report record was not written: " + error + "\n");
        if (report_error) *report_error = true;
      }
    }
  }
  out.Block(row.port, VerdictWord(row), lines.Lines());
  return row;
}

int RunAll(const CliOptions& options) {
  CReportFile report;
  if (!OpenReport(options, &report)) return 2;
  if (!CheckRate(options)) return 2;
  std::vector<Candidate> candidates = AnnouncedCandidates(options);

  const std::unique_ptr<CWorkbenchOutput> console = CWorkbenchOutput::ForConsole();
  CWorkbenchOutput& out = *console;
  std::vector<PortRow> rows(candidates.size());
  std::atomic<bool> report_error{false};
  std::vector<cli_threads::CThread> threads;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    threads.emplace_back([&, i] {
      bool failed = false;
      rows[i] = RunPortTurn(options, candidates[i], out,
                            report.IsOpen() ? &report : nullptr, false, &failed);
      if (failed) report_error = true;
    });
  for (cli_threads::CThread& t : threads) t.join();

  std::vector<PortRow> found;
  std::copy_if(rows.begin(), rows.end(), std::back_inserter(found), ModemFound);
  if (cli_interrupt::Received()) {
    if (!found.empty()) PrintSummary(found);
    Err(InterruptedBy() + "; every port is closed\n");
    return 128 + cli_interrupt::Received();
  }
  if (found.empty()) {
    Err(FormatBox(config_text::kErrorCaption, config_text::kNoModem));
    return 1;
  }
  PrintSummary(found);
  const int status = WorkbenchExitStatus(found);
  return status == 0 && report_error ? 1 : status;
}

namespace {

// One turn of --watch, on its own thread.
struct WatchTurn {
  cli_threads::CThread thread;
  std::atomic<bool> ended{false};
  PortRow row;
};

}  // namespace

int RunWatch(const CliOptions& options) {
  CReportFile report;
  if (!OpenReport(options, &report)) return 2;
  if (!CheckRate(options)) return 2;

  CPortWatch watch(options);
  const std::unique_ptr<CWorkbenchOutput> console = CWorkbenchOutput::ForConsole();
  CWorkbenchOutput& out = *console;
  CWatchBook book;
  std::map<std::string, std::unique_ptr<WatchTurn>> turns;
  std::set<std::string> told_no_modem;
  std::vector<PortRow> found;  // in the order the runs ended
  cli_threads::CMutex found_mutex;
  std::atomic<bool> report_error{false};

  std::string what;
  for (const std::string& d : options.devices) what += " " + d;
  out.Line(ConsoleStream::kErr,
           "-- watching" + (what.empty() ? std::string(" the serial ports") : what) +
               " for modems; Ctrl+C ends\n");

  auto reap = [&](bool all) {
    for (auto it = turns.begin(); it != turns.end();) {
      WatchTurn& t = *it->second;
      if (!all && !t.ended) {
        ++it;
        continue;
      }
      t.thread.join();
      const PortVerdict v = t.row.verdict;
      book.TurnEnded(it->first,
                     v == PortVerdict::kNoModem       ? CWatchBook::Ended::kNoModem
                     : v == PortVerdict::kInterrupted ? CWatchBook::Ended::kInterrupted
                                                      : CWatchBook::Ended::kModem,
                     SteadyMs());
      it = turns.erase(it);
    }
  };

  while (!cli_interrupt::Received()) {
    reap(false);
    std::vector<std::string> gone;
    const std::uint64_t now = SteadyMs();
    for (const std::string& port : book.Look(watch.Present(now), now, &gone)) {
      auto turn = std::make_unique<WatchTurn>();
      WatchTurn* t = turn.get();
      const Candidate candidate = watch.CandidateFor(port);
      const bool quiet = !told_no_modem.insert(port).second;
      t->thread = cli_threads::CThread([&, t, candidate, quiet] {
        bool failed = false;
        t->row = RunPortTurn(options, candidate, out, report.IsOpen() ? &report : nullptr,
                             quiet, &failed);
        if (failed) report_error = true;
        if (ModemFound(t->row)) {
          std::lock_guard<cli_threads::CMutex> hold(found_mutex);
          found.push_back(t->row);
          if (t->row.verdict != PortVerdict::kInterrupted)
            out.Line(ConsoleStream::kErr, "-- " + TallyText(found) + "\n");
        }
        t->ended = true;
      });
      turns[port] = std::move(turn);
    }
    for (const std::string& port : gone) {
      // Back again later, it is a new port: told of anew.
      told_no_modem.erase(port);
      out.Line(ConsoleStream::kErr, "-- " + port + ": gone\n");
    }
    watch.Wait(250);
  }
  // The signal ends every run at its next wait; each closes its port.
  reap(true);

  if (found.empty()) {
    Err(InterruptedBy() + "; no modem was found\n");
    Err(FormatBox(config_text::kErrorCaption, config_text::kNoModem));
    return 1;
  }
  PrintSummary(found);
  Err(InterruptedBy() + "; every port is closed\n");
  const int status = WorkbenchExitStatus(found);
  return status == 0 && report_error ? 1 : status;
}

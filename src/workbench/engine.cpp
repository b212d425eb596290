#include "workbench/engine.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "config/check/answer_readers.h"
#include "config/check/check_format.h"
#include "ports/modem_manager.h"
#include "config/verify/verify_format.h"
#include "ports/open_failure.h"
#include "ports/pre_run_check.h"
#include "serial/com_port.h"
#include "serial/transcript_serial_ops.h"
#include "workbench/threads.h"
#include "workbench/turn_ops.h"
#include "workbench/watch_book.h"

#ifndef _WIN32
#include <cerrno>

#include <unistd.h>
#endif

namespace velmo::workbench {

using modem_config::Outcome;

bool OutOfResources(DWORD system_error) {
#ifdef _WIN32
  // ERROR_TOO_MANY_OPEN_FILES, ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY,
  // ERROR_NO_SYSTEM_RESOURCES
  return system_error == 4 || system_error == 8 || system_error == 14 ||
         system_error == 1450;
#else
  return system_error == EMFILE || system_error == ENFILE || system_error == ENOMEM;
#endif
}

std::string TurnStatus::Text() const {
  return probe_rate != 0 ? "probing at " + std::to_string(probe_rate) + " bit/s" : step;
}

std::string WhereCutShort(const std::string& last_step) {
  if (last_step.empty()) return std::string();
  return (last_step.rfind("probing ", 0) == 0 ? " while " : " during ") + last_step;
}

namespace {

// The configuration run's user interface in a turn: the selections from
// the candidate and the settings, boxes and progress as the turn's events.
class TurnUi : public IConfigUi, public IConfigProgress {
 public:
  TurnUi(int port_index, int rate_index, const CancelToken& cancel, TurnEvents& events)
      : port_index_(port_index), rate_index_(rate_index), cancel_(cancel), events_(events) {}

  int GetPortSelection() override { return port_index_; }
  int GetRateSelection() override { return rate_index_; }
  void DoWaitCursor(int) override {}
  // A run cut short fails at whatever step it was: that is not its
  // outcome, and its boxes are not shown.
  void ShowError(const std::string& text) override { Box(LineKind::kError, text); }
  void ShowAdvisory(const std::string& text) override { Box(LineKind::kAdvisory, text); }
  void ShowSuccess(const std::string& text) override { Box(LineKind::kSuccess, text); }

  void OnProbeRate(unsigned long rate) override {
    TurnStatus status;
    status.probe_rate = rate;
    Tell(status);
  }
  void OnStep(const char* command) override {
    TurnStatus status;
    status.step = command;
    Tell(status);
  }
  void OnRunEnded(const modem_config::RunResult& result) override {
    if (!cancel_.Cancelled()) events_.RunEnded(result);
  }

  const std::string& LastStep() const { return last_step_; }

 private:
  void Box(LineKind kind, const std::string& text) {
    if (!cancel_.Cancelled()) events_.Line(kind, text);
  }
  void Tell(const TurnStatus& status) {
    // Once cancelled, the run only hurries to its end (the walk through the
    // rates left): the step it was cut short at stays the one to tell.
    if (cancel_.Cancelled()) return;
    last_step_ = status.Text();
    events_.StatusChanged(status);
  }

  const int port_index_;
  const int rate_index_;
  const CancelToken& cancel_;
  TurnEvents& events_;
  std::string last_step_;
};

PortVerdict VerdictOf(const modem_config::RunResult& r) {
  switch (r.outcome) {
    case Outcome::kConfigured: return PortVerdict::kConfigured;
    case Outcome::kConfiguredWithAdvisory: return PortVerdict::kAdvisory;
    default: return PortVerdict::kFailed;
  }
}

OpenFailureCategory CategoryOf(const PortName& name, DWORD system_error, long busy_holder,
                               const PortOps* ops) {
  // A kind that knows more than the error code (a network port) says so.
  if (ops && ops->FailureCategory() != OpenFailureCategory::kNone) return ops->FailureCategory();
  OpenFailureContext context;
  context.lock_holder_pid = static_cast<int>(busy_holder);
  return ClassifyOpenFailure(name.Device(), static_cast<int>(system_error), context);
}

// The serial operations of a turn, innermost first: the port's own (or
// none), the cancel token's check, and the transcript when asked for.
class TurnLine {
 public:
  // events: where the transcript's lines go; null: they are kept until
  // TellTo says where.
  // label: the port as the transcript names it.
  TurnLine(PortOps* port, const CancelToken& cancel, bool transcript, TurnEvents* events,
           const std::string& label)
      : guarded_(port ? port->Ops() : none_, cancel), events_(events) {
    if (transcript)
      transcript_ = std::make_unique<CTranscriptSerialOps>(
          guarded_,
          [this](const std::string& line) {
            std::string text = line;
            if (!text.empty() && text.back() == '\n') text.pop_back();
            if (events_ != nullptr)
              events_->Line(LineKind::kTranscript, text);
            else
              held_.push_back(text);
          },
          label);
  }
  TurnLine(const TurnLine&) = delete;
  TurnLine& operator=(const TurnLine&) = delete;
  ISerialOps& Ops() { return transcript_ ? static_cast<ISerialOps&>(*transcript_) : guarded_; }
  // From now on the transcript's lines go to events; those kept so far
  // (made with no events) are told first.
  void TellTo(TurnEvents& events) {
    events_ = &events;
    for (const std::string& text : held_) events.Line(LineKind::kTranscript, text);
    held_.clear();
  }
  // The transcript's last bytes are told now.
  void Finish() { transcript_.reset(); }

 private:
  NoPortSerialOps none_;
  CancellableSerialOps guarded_;
  TurnEvents* events_;
  std::vector<std::string> held_;
  std::unique_ptr<CTranscriptSerialOps> transcript_;
};

bool HeldByOthers(const SerialPortInfo& port) {
  // The kernel's console counts as held: it may carry a login.
  if (port.console) return true;
  if (!port.busy) return false;
#ifdef _WIN32
  return true;
#else
  // Our own turns hold the ports they are on: that is not busy.
  for (const PortHolder& h : port.holders)
    if (h.pid != static_cast<int>(::getpid())) return true;
  return port.holders.empty();
#endif
}

// Where --watch learns which ports are present: with named devices exactly
// those, each while it exists; else the port list, read again when the
// system tells of a tty added or removed and every kRelistMs besides. A
// port that another process holds counts as absent until it is let go.
class PortWatch {
 public:
  PortWatch(const Settings& settings, Environment& env) : settings_(settings), env_(env) {
    for (const PortName& name : settings.devices) devices_.emplace(name.Canonical(), name);
    if (devices_.empty()) env_.WatchPortEvents();
  }

  // The ports present now, by canonical name. A network port whose turn
  // is running is there: its turn holds the connection, and a server that
  // lets one client in at a time would turn a second one away.
  std::set<std::string> Present(std::uint64_t now_ms,
                                const std::function<bool(const std::string&)>& running) {
    std::set<std::string> present;
    if (!devices_.empty()) {
      for (const auto& device : devices_) {
        const PortKind* kind = FindPortKind(device.second.Kind());
        const bool network = kind != nullptr && kind->present != nullptr;
        if ((network && running(device.first)) || env_.Exists(device.second))
          present.insert(device.first);
      }
      return present;
    }
    RefreshList(now_ms);
    for (const auto& listed : listed_)
      if (!HeldByOthers(listed.second.first)) present.insert(listed.first);
    return present;
  }

  // What is known of a present port, for its turn.
  Candidate CandidateFor(const std::string& canonical) {
    auto device = devices_.find(canonical);
    if (device != devices_.end())
      return DescribedCandidate(device->second, env_.ListPorts(PortHolders::kSkip));
    auto listed = listed_.find(canonical);
    if (listed != listed_.end()) return listed->second.second;
    Candidate gone;
    gone.label = canonical;
    return gone;
  }

  void Wait(int timeout_ms, const CancelToken& cancel) {
    if (env_.Wait(timeout_ms, cancel.Fd())) relist_ = true;
  }

 private:
  static constexpr std::uint64_t kRelistMs = 2000;

  void RefreshList(std::uint64_t now_ms) {
    if (!relist_ && now_ms - listed_at_ < kRelistMs) return;
    listed_.clear();
    const PortName only =
        settings_.port_number != 0 ? PortName::ComPort(settings_.port_number) : PortName();
    for (const SerialPortInfo& port : env_.ListPorts(PortHolders::kFind)) {
      Candidate c;
      if (!CandidateFromListed(port, &c)) continue;
      if (only.Valid() && c.name != only) continue;
      listed_[c.name.Canonical()] = {port, c};
    }
    relist_ = false;
    listed_at_ = now_ms;
  }

  const Settings& settings_;
  Environment& env_;
  std::map<std::string, PortName> devices_;
  std::map<std::string, std::pair<SerialPortInfo, Candidate>> listed_;
  bool relist_ = true;
  std::uint64_t listed_at_ = 0;
};

class NoTurnEvents : public TurnEvents {};

// A look: each "AT" waits this long for its answer, this many times; with
// AT+CGSN after it, the whole look ends within kLookLimitMs.
constexpr DWORD kLookAnswerMs = 500;
constexpr DWORD kLookAttempts = 2;
constexpr std::uint64_t kLookLimitMs = 10000;

// The modem's IMEI (AT+CGSN, read-only); empty when nothing readable came.
std::string ReadModemImei(CComPort& port, IConfigProgress* progress) {
  const modem_check::Lines answer = modem_check::QueryAnswer(
      port, "AT+CGSN", modem_check::kIdentityTimeoutMs, modem_check::kMaxLines,
      [](const modem_check::Lines& l) { return !modem_check::ReadImei(l).digits.empty(); },
      progress);
  return modem_check::ReadImei(answer).digits;
}

// A run's result for a walk that found no modem (or could not open the
// port): the run would have ended so.
modem_config::RunResult ResultOfWalk(modem_config::ProbeResult& probe, int rate_index) {
  modem_config::RunResult r;
  r.outcome = Outcome::kFailed;
  r.failure = probe.open_failed ? modem_config::Failure::kOpen : modem_config::Failure::kNoModem;
  r.message = std::move(probe.message);
  r.system_error = probe.system_error;
  r.target_rate = modem_config::RateFromSelection(rate_index);
  r.found_rate = probe.found_rate;
  r.steps = std::move(probe.steps);
  return r;
}

void Count(Shortfall* shortfall, bool open_failed, DWORD system_error) {
  if (!open_failed || !OutOfResources(system_error)) return;
  if (shortfall->count++ == 0) shortfall->system_error = system_error;
}

}  // namespace

struct ProbeConnection {
  std::unique_ptr<CancelToken> cancel;  // the probe's, then its run's
  std::unique_ptr<PortOps> ops;
  std::unique_ptr<TurnLine> line;
  std::unique_ptr<CComPort> port;  // open at the rate the modem answered at

  ~ProbeConnection() {
    // The port closes on the line it was opened on; the lock goes last.
    port.reset();
    line.reset();
    ops.reset();
  }
};

struct Engine::Impl {
  Impl(const Settings& s, CancelToken& c, Environment& e) : settings(s), cancel(c), env(e) {}

  std::unique_ptr<PortOps> OpenOps(const Candidate& c, int cancel_fd) {
    if (c.number == 0) return nullptr;
    PortOpsOptions options;
    options.number = c.number > 0 ? static_cast<BYTE>(c.number) : 0;
    options.cancel_fd = cancel_fd;
    std::string error;
    return env.OpenPort(c.name, options, &error);
  }

  // OpenOps after the look before the open: other holders and ModemManager.
  // Refused: operations that fail to open as a held port does, and the
  // reason in *refusal. ModemManager's hold, where it let go, is kept until
  // Release.
  std::unique_ptr<PortOps> AdmitAndOpen(const Candidate& c, int cancel_fd, std::string* refusal,
                                        const std::function<void(const std::string&)>& warn) {
    if (c.number == 0 || !c.name.Valid()) return OpenOps(c, cancel_fd);
    PreRunCheck check = env.BeforeOpening(c.name, settings.force, cancel_fd);
    for (const std::string& warning : check.warnings) warn(warning);
    if (!check.go) {
      *refusal = check.refusal;
      return std::make_unique<PortOps>(std::make_unique<HeldPortSerialOps>(),
                                       static_cast<BYTE>(c.number > 0 ? c.number : 1));
    }
#ifndef _WIN32
    if (check.modem_manager) {
      std::lock_guard<Mutex> hold(holds_mutex);
      holds[c.name.Canonical()] = std::move(check.modem_manager);
    }
#endif
    return OpenOps(c, cancel_fd);
  }

  // ModemManager may have the port back: the run on it has ended. (There
  // is none on Windows.)
  void Release(const Candidate& c) {
#ifdef _WIN32
    (void)c;
#else
    std::unique_ptr<ModemManagerHold> ended;
    {
      std::lock_guard<Mutex> hold(holds_mutex);
      auto it = holds.find(c.name.Canonical());
      if (it == holds.end()) return;
      ended = std::move(it->second);
      holds.erase(it);
    }
#endif
  }

  // A turn as it begins: its token and its events, told on the thread that
  // starts it, so that whoever counts turns started counts it at once.
  struct Started {
    std::unique_ptr<CancelToken> cancel;
    std::unique_ptr<TurnEvents> events;
  };
  Started Begin(const Candidate& c, EngineEvents& events,
                std::unique_ptr<CancelToken> token = nullptr) {
    Started started;
    started.cancel = token ? std::move(token) : std::make_unique<CancelToken>(&cancel);
    started.events = events.TurnStarted(c, *started.cancel);
    return started;
  }

  // A look of --watch: what *heard says, and the IMEI read when asked.
  void LookAt(const Candidate& c, const WatchBook::Modem& modem, const CancelToken& look_cancel,
              WatchBook::Heard* heard, std::string* imei);

  // A whole run on ops (new ones when null); or, with found, the rest of
  // the run on the connection its probe left open.
  TurnOutcome Turn(const Candidate& c, Started started, std::unique_ptr<PortOps> ops,
                   const TurnOptions& options,
                   const std::function<void(const TurnOutcome&)>& before_end = {},
                   ProbeConnection* found = nullptr,
                   const modem_config::ProbeResult* probe = nullptr);

  // --inspect on new operations (ops, or opened here), or with found on
  // the connection its probe left open.
  Inspection Look(const Candidate& c, TurnEvents& events, std::unique_ptr<PortOps> ops,
                  ProbeConnection* found, const PortProbe* probe);

  // The report as the observer of every finished turn.
  void Record(TurnOutcome& out) {
    if (!out.recorded || !report.IsOpen()) return;
    ReportEntry entry;
    entry.device = out.candidate.name.Valid() ? out.candidate.name.Device() : out.candidate.label;
    entry.adapter = out.candidate.adapter;
    entry.result = &out.result;
    entry.check = out.checked ? &out.check : nullptr;
    entry.verify = out.verified ? &out.verify : nullptr;
    if (!report.Append(ReportLine(entry, env.WallSeconds()), &out.report_error))
      report_failed = true;
  }

  const Settings& settings;
  CancelToken& cancel;
  Environment& env;
  ReportFile report;
  std::atomic<bool> report_failed{false};
#ifndef _WIN32
  // ModemManager kept off these ports (by canonical name) for their runs.
  Mutex holds_mutex;
  std::map<std::string, std::unique_ptr<ModemManagerHold>> holds;
#endif
};

TurnOutcome Engine::Impl::Turn(const Candidate& c, Started started,
                               std::unique_ptr<PortOps> ops, const TurnOptions& options,
                               const std::function<void(const TurnOutcome&)>& before_end,
                               ProbeConnection* found, const modem_config::ProbeResult* probe) {
  const CancelToken& turn_cancel = *started.cancel;
  NoTurnEvents no_events;
  TurnEvents& te = started.events ? *started.events : no_events;

  TurnOutcome out;
  out.candidate = c;
  out.repeat = options.repeat;
  auto warn = [&te](const std::string& warning) { te.Line(LineKind::kWarning, warning); };
  std::unique_ptr<TurnLine> own_line;
  TurnLine* line = nullptr;
  if (found != nullptr) {
    ops = std::move(found->ops);
    line = found->line.get();
    line->TellTo(te);  // the walk's transcript first
  } else {
    if (!ops) ops = AdmitAndOpen(c, turn_cancel.Fd(), &out.refusal, warn);
    own_line = std::make_unique<TurnLine>(ops.get(), turn_cancel, settings.transcript, &te,
                                          c.label);
    line = own_line.get();
  }
  const int selection = c.number == 0 ? -1 : (ops ? ops->Number() : 1) - 1;
  TurnUi ui(selection, settings.rate_index, turn_cancel, te);

  if (ops) ops->SetWarningSink(warn);
  const std::uint64_t start = line->Ops().NowMs();
  bool run = true;
  modem_config::ProbeResult walk;
  std::unique_ptr<CComPort> walked;  // identify's walk, open where it found the modem
  if (options.identify && found == nullptr) {
    // Who the modem is, before anything is written to it.
    walked = std::make_unique<CComPort>(ops ? ops->Number() : 1, 9600, line->Ops());
    walk = modem_config::ProbeModem(*walked, &ui);
    if (walk.found_rate != 0 && !turn_cancel.Cancelled())
      out.imei = ReadModemImei(*walked, &ui);
    if (walk.found_rate == 0 || turn_cancel.Cancelled()) {
      out.result = ResultOfWalk(walk, settings.rate_index);
      run = false;
    } else if (!out.imei.empty() &&
               std::find(options.configured_imeis.begin(), options.configured_imeis.end(),
                         out.imei) != options.configured_imeis.end()) {
      out.known_modem = true;
      out.result.found_rate = walk.found_rate;
      out.result.steps = std::move(walk.steps);
      run = false;
    }
  }
  const modem_config::RunEnd on_end = [&](const modem_config::RunResult& r, CComPort& port) {
    if (turn_cancel.Cancelled() || !r.Configured()) return;
    if (settings.check) {
      // Read-only, on the connection the run leaves open at the new rate;
      // what it finds never changes the run's outcome.
      const std::uint64_t check_start = port.Ops().NowMs();
      out.check = modem_check::CheckModem(port, &ui);
      out.checked = true;
      if (!out.check.imei.empty()) out.imei = out.check.imei;
      out.row.check_ms = port.Ops().NowMs() - check_start;
      if (!turn_cancel.Cancelled())
        for (const std::string& finding : modem_check::FormatCheck(out.check))
          te.Line(LineKind::kFinding, finding);
    }
    // After the check, which a restart would disturb (the SIM card and the
    // network take a while to come back).
    if (settings.verify && !turn_cancel.Cancelled()) {
      out.verify = velmo::verify::VerifyProfile(
          port, {settings.verify_method, r.target_rate, r.advisory_code == 0}, &ui);
      out.verified = !turn_cancel.Cancelled();
      if (out.verified)
        for (const std::string& text : velmo::verify::FormatVerify(out.verify))
          te.Line(LineKind::kVerification, text);
    }
  };
  if (!run)
    out.row.ms = line->Ops().NowMs() - start;
  else if (found != nullptr)
    out.result = RunModemConfigurationOn(ui, *found->port, *probe, &ui, on_end);
  else if (walked)
    out.result = RunModemConfigurationOn(ui, *walked, walk, &ui, on_end);
  else
    out.result = RunModemConfiguration(ui, line->Ops(), &ui, on_end);
  if (run) out.row.ms = out.result.duration_ms;  // the run's own: no wait, no check
  if (found != nullptr) found->port.reset();
  walked.reset();
  line->Finish();
  if (ops) ops->SetWarningSink(nullptr);
  out.busy_holder = ops ? ops->BusyHolder() : 0;
  if (out.result.failure == modem_config::Failure::kOpen)
    out.result.open_failure = CategoryOf(c.name, out.result.system_error, out.busy_holder,
                                         ops.get());
  if (ops && !out.result.Configured()) out.cause = ops->FailureCause();
  // What the port said it is, where the port list knew nothing of it.
  if (ops && out.candidate.adapter.empty()) out.candidate.adapter = ops->Adapter();
  // The port is let go before its turn is told to have ended.
  if (found != nullptr) found->line.reset();
  own_line.reset();
  ops.reset();
  Release(c);
  out.cancelled = turn_cancel.Cancelled();
  out.last_step = ui.LastStep();

  const modem_config::RunResult& r = out.result;
  PortRow& row = out.row;
  row.port = c.label;
  row.adapter = out.candidate.adapter;
  if (r.found_rate != 0 && !out.known_modem) {
    row.found_rate = r.found_rate;
    row.message = r.message;
    row.advisory_code = r.advisory_code;
    if (out.cancelled) {
      row.verdict = PortVerdict::kInterrupted;
      row.message = "interrupted" + WhereCutShort(out.last_step);
    } else {
      row.verdict = VerdictOf(r);
      if (out.checked) {
        row.checked = true;
        row.check = modem_check::ShortVerdict(out.check);
      }
      if (out.verified) {
        row.verified = true;
        row.verify = velmo::verify::ShortVerdict(out.verify);
        row.profile_not_kept = out.verify.verdict == velmo::verify::Verdict::kNotKept;
      }
    }
  }
  out.recorded = !out.cancelled && !out.known_modem &&
                 (options.record_without_modem || r.found_rate != 0);
  Record(out);
  if (before_end) before_end(out);
  te.TurnEnded(out);
  return out;
}

Engine::Engine(Settings settings, CancelToken& cancel, Environment& env)
    : settings_(std::move(settings)) {
  impl_ = std::make_unique<Impl>(settings_, cancel, env);
}

Engine::~Engine() = default;

bool Engine::OpenReport(std::string* error) {
  if (settings_.report_path.empty()) return true;
  return impl_->report.Open(settings_.report_path, error);
}

bool Engine::ReportFailed() const { return impl_->report_failed; }

std::vector<Candidate> Engine::Candidates(EngineEvents& events) {
  CandidateRule rule;
  rule.devices = settings_.devices;
  rule.port_number = settings_.port_number;
  std::vector<Candidate> candidates = FindCandidates(
      rule, impl_->env, [&](const SerialPortInfo& port) { events.LeftOut(port); });
  events.Candidates(candidates);
  return candidates;
}

AutoChoice Engine::ChoosePort(EngineEvents& events) {
  std::vector<Candidate> candidates = Candidates(events);
  AutoChoice choice;
  choice.probes.resize(candidates.size());
  Mutex told;
  std::vector<Thread> threads;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    choice.probes[i].candidate = std::move(candidates[i]);
    threads.emplace_back([&, i] {
      PortProbe& p = choice.probes[i];
      auto conn = std::make_shared<ProbeConnection>();
      conn->cancel = std::make_unique<CancelToken>(&impl_->cancel);
      conn->ops =
          impl_->AdmitAndOpen(p.candidate, conn->cancel->Fd(), &p.refusal,
                              [&p](const std::string& w) { p.warnings.push_back(w); });
      conn->line = std::make_unique<TurnLine>(conn->ops.get(), *conn->cancel,
                                              settings_.transcript, nullptr, p.candidate.label);
      conn->port = std::make_unique<CComPort>(conn->ops ? conn->ops->Number() : 1, 9600,
                                              conn->line->Ops());
      p.result = modem_config::ProbeModem(*conn->port);
      p.busy_holder = conn->ops ? conn->ops->BusyHolder() : 0;
      if (p.result.open_failed)
        p.open_failure = CategoryOf(p.candidate.name, p.result.system_error, p.busy_holder,
                                    conn->ops.get());
      if (conn->ops && p.result.found_rate == 0) p.cause = conn->ops->FailureCause();
      // Where the modem answered, the connection stays as the walk left it
      // and nothing more is sent on it until every port has its verdict;
      // elsewhere the port is let go at once.
      if (p.result.found_rate != 0)
        p.connection = std::move(conn);
      else {
        conn.reset();
        impl_->Release(p.candidate);
      }
      std::lock_guard<Mutex> hold(told);
      events.ProbeEnded(p);
    });
  }
  for (Thread& t : threads) t.join();
  choice.shortfall.of = choice.probes.size();
  for (PortProbe& p : choice.probes) {
    if (p.result.found_rate != 0) choice.found.push_back(&p);
    Count(&choice.shortfall, p.result.open_failed, p.result.system_error);
  }
  choice.cancelled = impl_->cancel.Cancelled();
  return choice;
}

TurnOutcome Engine::RunTurn(const Candidate& candidate, EngineEvents& events,
                            std::unique_ptr<PortOps> ops, const TurnOptions& options) {
  return impl_->Turn(candidate, impl_->Begin(candidate, events), std::move(ops), options);
}

TurnOutcome Engine::RunFound(PortProbe& probe, EngineEvents& events,
                             const TurnOptions& options) {
  std::shared_ptr<ProbeConnection> conn = std::move(probe.connection);
  if (!conn || !conn->port) return RunTurn(probe.candidate, events, nullptr, options);
  Impl::Started started = impl_->Begin(probe.candidate, events, std::move(conn->cancel));
  return impl_->Turn(probe.candidate, std::move(started), nullptr, options, {}, conn.get(),
                     &probe.result);
}

std::vector<PortRow> Engine::RunAll(EngineEvents& events, Shortfall* shortfall) {
  const std::vector<Candidate> candidates = Candidates(events);
  std::vector<PortRow> rows(candidates.size());
  Shortfall unprobed;
  unprobed.of = candidates.size();
  Mutex counting;
  TurnOptions options;
  options.record_without_modem = false;
  std::vector<Thread> threads;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto started = std::make_shared<Impl::Started>(impl_->Begin(candidates[i], events));
    threads.emplace_back([&, i, started] {
      const TurnOutcome out = impl_->Turn(candidates[i], std::move(*started), nullptr, options);
      rows[i] = out.row;
      std::lock_guard<Mutex> hold(counting);
      Count(&unprobed, out.result.failure == modem_config::Failure::kOpen &&
                           out.result.found_rate == 0,
            out.result.system_error);
    });
  }
  for (Thread& t : threads) t.join();
  if (shortfall) *shortfall = unprobed;
  return rows;
}

namespace {

// One turn or look of --watch, on its own thread.
struct WatchTask {
  Thread thread;
  std::atomic<bool> ended{false};
  bool look = false;
  // A turn's
  PortRow row;
  WatchBook::Ended how = WatchBook::Ended::kNoModem;
  WatchBook::Modem modem;
};

WatchBook::Ended HowItEnded(const TurnOutcome& out) {
  if (out.known_modem) return WatchBook::Ended::kKnown;
  switch (out.row.verdict) {
    case PortVerdict::kNoModem: return WatchBook::Ended::kNoModem;
    case PortVerdict::kInterrupted: return WatchBook::Ended::kInterrupted;
    case PortVerdict::kFailed: return WatchBook::Ended::kFailed;
    default: return WatchBook::Ended::kConfigured;
  }
}

// Where the modem a turn left behind answers "AT": a configured one at the
// target rate; one whose run failed at the rate it was found at, or at the
// target rate if the run got as far as switching it.
WatchBook::Modem ModemAfter(const TurnOutcome& out, int rate_index) {
  WatchBook::Modem modem;
  modem.imei = out.imei;
  const unsigned long target = modem_config::RateFromSelection(rate_index);
  const unsigned long found = out.result.found_rate;
  modem.rates[0] = out.result.Configured() ? target : found;
  if (!out.known_modem && !out.result.Configured() && found != 0 && target != found)
    modem.rates[1] = target;
  return modem;
}

}  // namespace

// A look at the modem on a port: "AT" at each of its rates until one is
// answered, and AT+CGSN after it when asked; nothing that changes a setting.
// The port is opened (and locked) for the look alone.
void Engine::Impl::LookAt(const Candidate& c, const WatchBook::Modem& modem,
                          const CancelToken& look_cancel, WatchBook::Heard* heard,
                          std::string* imei) {
  *heard = WatchBook::Heard::kNotLooked;
  std::unique_ptr<PortOps> ops = OpenOps(c, look_cancel.Fd());
  if (!ops || modem.rates[0] == 0) return;
  CancellableSerialOps guarded(ops->Ops(), look_cancel);
  CComPort port(ops->Number(), modem.rates[0], guarded);
  port.SetRunDeadline(guarded.NowMs() + kLookLimitMs);
  for (unsigned long rate : modem.rates) {
    if (rate == 0) break;
    port.m_nBaudRate = rate;
    if (!port.Open()) return;  // held by another program, or gone: not looked
    if (port.ExecCommand("AT", kLookAnswerMs, kLookAttempts)) {
      *heard = WatchBook::Heard::kAnswered;
      if (!modem.imei.empty()) *imei = ReadModemImei(port, nullptr);
      break;
    }
    port.Close();
  }
  if (look_cancel.Cancelled()) *heard = WatchBook::Heard::kNotLooked;
  else if (*heard != WatchBook::Heard::kAnswered) *heard = WatchBook::Heard::kSilent;
}

std::vector<PortRow> Engine::RunWatch(EngineEvents& events) {
  Environment& env = impl_->env;
  const CancelToken& cancel = impl_->cancel;
  PortWatch watch(settings_, env);
  WatchBook book;
  Mutex book_mutex;  // a look ends on its own thread
  std::map<std::string, std::unique_ptr<WatchTask>> tasks;  // by canonical name
  std::map<std::string, Candidate> known;                   // the ports worked on
  std::vector<PortRow> found;  // in the order the runs ended
  Mutex found_mutex;

  auto reap = [&](bool all) {
    for (auto it = tasks.begin(); it != tasks.end();) {
      WatchTask& t = *it->second;
      if (!all && !t.ended) {
        ++it;
        continue;
      }
      t.thread.join();
      if (!t.look) {
        std::lock_guard<Mutex> hold(book_mutex);
        book.TurnEnded(it->first, t.how, t.modem, env.NowMs());
      }
      it = tasks.erase(it);
    }
  };

  while (!cancel.Cancelled()) {
    reap(false);
    std::vector<std::string> gone;
    const std::uint64_t now = env.NowMs();
    const std::set<std::string> present = watch.Present(now, [&](const std::string& port) {
      std::lock_guard<Mutex> hold(book_mutex);
      return book.Busy(port);
    });
    std::vector<WatchBook::Due> due_now;
    std::vector<std::string> configured_imeis;
    {
      std::lock_guard<Mutex> hold(book_mutex);
      due_now = book.Take(present, now, &gone);
      if (settings_.check)
        std::vector<std::string>(book.ConfiguredImeis()).swap(configured_imeis);
    }
    for (const WatchBook::Due& due : due_now) {
      auto last = tasks.find(due.port);
      if (last != tasks.end()) {
        // A look the book has heard the end of; its thread is ending.
        last->second->thread.join();
        tasks.erase(last);
      }
      auto task = std::make_unique<WatchTask>();
      WatchTask* t = task.get();
      t->look = due.look;
      if (due.look) {
        const Candidate candidate = known[due.port];
        events.LookStarted(candidate);
        auto look_cancel = std::make_shared<CancelToken>(&impl_->cancel);
        const std::string port = due.port;
        t->thread = Thread([&, t, port, candidate, modem = due.modem, look_cancel] {
          WatchBook::Heard heard = WatchBook::Heard::kNotLooked;
          LookReport report;
          report.before_imei = modem.imei;
          impl_->LookAt(candidate, modem, *look_cancel, &heard, &report.imei);
          {
            std::lock_guard<Mutex> hold(book_mutex);
            report.seen = book.LookEnded(port, heard, report.imei, env.NowMs());
          }
          events.LookEnded(candidate, report);
          t->ended = true;
        });
        tasks[due.port] = std::move(task);
        continue;
      }
      const Candidate candidate = watch.CandidateFor(due.port);
      known[due.port] = candidate;
      TurnOptions options;
      options.record_without_modem = false;
      options.repeat = due.repeat;
      options.identify = settings_.check;
      if (options.identify)
        std::vector<std::string>(configured_imeis).swap(options.configured_imeis);
      auto started = std::make_shared<Impl::Started>(impl_->Begin(candidate, events));
      t->thread = Thread([&, t, candidate, options, started] {
        impl_->Turn(candidate, std::move(*started), nullptr, options, [&, t](const TurnOutcome& out) {
          t->row = out.row;
          t->how = HowItEnded(out);
          t->modem = ModemAfter(out, settings_.rate_index);
          if (ModemFound(out.row)) {
            std::lock_guard<Mutex> hold(found_mutex);
            found.push_back(out.row);
          }
          // Before the turn's end is told: whoever waits for that sees the
          // turn as ended.
          t->ended = true;
        });
      });
      tasks[due.port] = std::move(task);
    }
    for (const std::string& port : gone) {
      auto it = known.find(port);
      if (it == known.end()) continue;
      events.PortGone(it->second);
      if (tasks.count(port) == 0) known.erase(it);
    }
    watch.Wait(250, cancel);
  }
  // The cancel ends every run and look at its next wait; each closes its port.
  reap(true);
  return found;
}

Inspection Engine::Impl::Look(const Candidate& c, TurnEvents& events,
                              std::unique_ptr<PortOps> ops, ProbeConnection* found,
                              const PortProbe* probe) {
  const CancelToken& look_cancel = found != nullptr ? *found->cancel : cancel;
  std::string refusal;
  std::unique_ptr<TurnLine> own_line;
  std::unique_ptr<CComPort> own_port;
  TurnLine* line = nullptr;
  CComPort* port = nullptr;
  if (found != nullptr) {
    ops = std::move(found->ops);
    line = found->line.get();
    line->TellTo(events);
    port = found->port.get();
  } else {
    if (!ops)
      ops = AdmitAndOpen(c, look_cancel.Fd(), &refusal, [&events](const std::string& w) {
        events.Line(LineKind::kWarning, w);
      });
    own_line = std::make_unique<TurnLine>(ops.get(), look_cancel, settings.transcript, &events,
                                          c.label);
    line = own_line.get();
    own_port = std::make_unique<CComPort>(ops ? ops->Number() : 1, 9600, line->Ops());
    port = own_port.get();
  }
  if (ops)
    ops->SetWarningSink(
        [&events](const std::string& warning) { events.Line(LineKind::kWarning, warning); });
  TurnUi ui(-1, settings.rate_index, look_cancel, events);
  Inspection out;
  out.refusal = refusal;
  // Only "AT" to find it, then only queries: nothing that changes a
  // setting or the stored profile is sent.
  if (found != nullptr) {
    out.probe = probe->result;
    out.busy_holder = probe->busy_holder;
  } else {
    out.probe = modem_config::ProbeModem(*port, &ui);
    out.busy_holder = ops ? ops->BusyHolder() : 0;
    if (out.probe.open_failed)
      out.open_failure = CategoryOf(c.name, out.probe.system_error, out.busy_holder, ops.get());
    if (ops && out.probe.found_rate == 0) out.cause = ops->FailureCause();
  }
  if (!look_cancel.Cancelled()) events.ProbeEnded(out.probe);
  if (out.probe.found_rate != 0 && !look_cancel.Cancelled()) {
    out.check = modem_check::CheckModem(*port, &ui);
    out.settings = modem_check::InspectSettings(*port, &ui);
  }
  own_port.reset();
  if (found != nullptr) found->port.reset();
  line->Finish();
  if (found != nullptr) found->line.reset();
  if (ops) ops->SetWarningSink(nullptr);
  out.cancelled = look_cancel.Cancelled();
  Release(c);
  out.last_step = ui.LastStep();
  return out;
}

Inspection Engine::Inspect(const Candidate& candidate, TurnEvents& events,
                           std::unique_ptr<PortOps> ops) {
  return impl_->Look(candidate, events, std::move(ops), nullptr, nullptr);
}

Inspection Engine::InspectFound(PortProbe& probe, TurnEvents& events) {
  std::shared_ptr<ProbeConnection> conn = std::move(probe.connection);
  if (!conn || !conn->port) return Inspect(probe.candidate, events);
  return impl_->Look(probe.candidate, events, nullptr, conn.get(), &probe);
}

}  // namespace velmo::workbench

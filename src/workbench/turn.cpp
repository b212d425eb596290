#include "workbench/turn.h"

#include <utility>

#include "config/check/check_format.h"
#include "config/verify/verify_format.h"
#include "workbench/check_step.h"
#include "workbench/identify_step.h"
#include "workbench/plan_step.h"
#include "workbench/sim_step.h"
#include "workbench/verify_step.h"

namespace velmo::workbench {

namespace {

class NoTurnEvents : public TurnEvents {};

PortVerdict VerdictOf(const config::RunResult& r) {
  switch (r.outcome) {
    case config::Outcome::kConfigured: return PortVerdict::kConfigured;
    case config::Outcome::kConfiguredWithAdvisory: return PortVerdict::kAdvisory;
    default: return PortVerdict::kFailed;
  }
}

}  // namespace

Turn::Turn(EngineParts& engine, const Candidate& c, EngineEvents& events,
           const TurnOptions& options, TurnMode mode)
    : engine_(engine), options_(options), mode_(mode) {
  out_.candidate = c;
  cancel_ = std::make_unique<CancelToken>(&engine.cancel);
  Begin(events);
}

Turn::Turn(EngineParts& engine, PortProbe& probe, EngineEvents& events,
           const TurnOptions& options)
    : engine_(engine), options_(options), mode_(TurnMode::kFromProbe), walk_(probe.result) {
  out_.candidate = probe.candidate;
  const std::shared_ptr<ProbeConnection> kept = std::move(probe.connection);
  cancel_ = std::move(kept->cancel);
  connection_ = std::move(kept->connection);
  Begin(events);
}

void Turn::Begin(EngineEvents& events) {
  events_ = events.TurnStarted(out_.candidate, *cancel_);
  if (!events_) events_ = std::make_unique<NoTurnEvents>();
}

TurnOutcome Turn::Go(const std::function<void(const TurnOutcome&)>& before_end) {
  const Settings& settings = engine_.settings;
  TurnEvents& events = *events_;
  const Candidate& c = out_.candidate;
  out_.repeat = options_.repeat;
  if (mode_ != TurnMode::kFromProbe)
    connection_ = std::make_unique<Connection>(c, engine_.env, *cancel_,
                                               Connection::WayOf(settings),
                                               Connection::WarnTo(events));
  connection_->TellTo(events);  // a probe's transcript first
  out_.refusal = connection_->Refusal();

  TurnUi ui(c.number == 0 ? -1 : connection_->Number() - 1, settings.rate_index, *cancel_,
            events);
  TurnContext turn{settings, options_, *cancel_, events, ui, out_};
  Run(turn);
  Close();
  out_.cancelled = cancel_->Cancelled();
  out_.last_step = ui.LastStep();
  FillRow(&out_);
  out_.recorded = !out_.cancelled && !out_.known_modem &&
                  (options_.record_without_modem || out_.result.found_rate != 0);
  engine_.records.Observe(out_);
  if (before_end) before_end(out_);
  events.TurnEnded(out_);
  return std::move(out_);  // the turn is over
}

void Turn::Run(TurnContext& turn) {
  const config::RunEnd after_run = [&](const config::RunResult& r, CComPort& port) {
    AfterRun(turn, r, port);
  };
  // The card step and the plan need the walk apart from the run: a fresh
  // turn with either walks first, as one that identifies the modem does.
  const bool walk_apart =
      mode_ == TurnMode::kIdentifyFirst ||
      (mode_ == TurnMode::kFresh && (CardStepWanted(turn.settings) || turn.settings.if_needed));
  const config::AddedCommands added = AddedCommandsOf(turn.settings);
  switch (mode_) {
    case TurnMode::kFresh:
      if (!walk_apart) {
        out_.result =
            RunModemConfiguration(turn.ui, connection_->Line(), &turn.ui, after_run, added);
        break;
      }
      [[fallthrough]];
    case TurnMode::kIdentifyFirst:
      if (!Identify(turn)) return;
      [[fallthrough]];
    case TurnMode::kFromProbe:
      if (!MakeCardReadyBeforeRun(turn, connection_->Port(), walk_, engine_.cards)) return;
      if (turn.settings.if_needed && AsWantedBeforeRun(turn, connection_->Port(), walk_)) {
        // Told as a run's end is, and followed by the same steps: the
        // connection is at the target rate, as after a run.
        turn.ui.OnRunEnded(out_.result);
        config::ShowRunResult(out_.result, turn.ui);
        AfterRun(turn, out_.result, connection_->Port());
        break;
      }
      out_.result = RunModemConfigurationOn(turn.ui, connection_->Port(), walk_, &turn.ui,
                                            after_run, added);
      break;
  }
  out_.row.ms = out_.result.duration_ms;  // the run's own: no wait, no check
}

bool Turn::Identify(TurnContext& turn) {
  const std::uint64_t start = connection_->Line().NowMs();
  if (IdentifyBeforeRun(turn, connection_->Port(), &walk_)) return true;
  out_.row.ms = connection_->Line().NowMs() - start;
  return false;
}

// The steps after a success, in their order, on the connection the run
// leaves open at the new rate.
void Turn::AfterRun(TurnContext& turn, const config::RunResult& run, CComPort& port) {
  if (turn.cancel.Cancelled() || !run.Configured()) return;
  CheckAfterRun(turn, run, port);
  // After the check, which a restart would disturb (the SIM card and the
  // network take a while to come back).
  VerifyAfterRun(turn, run, port);
}

void Turn::Close() {
  connection_->Finish();
  config::RunResult& r = out_.result;
  const bool open_failed = r.failure == config::Failure::kOpen;
  const PortFailure failure = connection_->FailureOf(open_failed, r.system_error, !r.Configured());
  out_.busy_holder = failure.busy_holder;
  if (open_failed) r.open_failure = failure.category;
  out_.cause = failure.cause;
  // What the port said it is, where the port list knew nothing of it.
  if (out_.candidate.adapter.empty()) out_.candidate.adapter = connection_->Adapter();
  // The port is let go before its turn is told to have ended.
  connection_.reset();
}

void FillRow(TurnOutcome* turn) {
  const TurnOutcome& out = *turn;
  const config::RunResult& r = out.result;
  PortRow& row = turn->row;
  row.port = out.candidate.label;
  row.adapter = out.candidate.adapter;
  if (r.found_rate == 0 || out.known_modem) return;
  row.found_rate = r.found_rate;
  row.message = r.message;
  row.advisory_code = r.advisory_code;
  if (out.cancelled) {
    row.verdict = PortVerdict::kInterrupted;
    row.message = "interrupted" + WhereCutShort(out.last_step);
    return;
  }
  row.verdict = VerdictOf(r);
  if (out.card_made) {
    row.card = true;
    row.imei = out.imei;
    row.iccid = out.card.iccid;
  }
  if (out.checked) {
    row.checked = true;
    row.check = config::check::ShortVerdict(out.check);
    // Ready now, not after a power cut (ReadCardInCheck's verdict).
    if (out.card_read && out.card_reading.pin_request == config::sim::PinRequest::kOn &&
        out.check.sim == config::check::SimState::kReady &&
        out.check.verdict == config::check::Verdict::kSimLocked)
      row.check = "PIN request on";
  }
  if (out.verified) {
    row.verified = true;
    row.verify = config::verify::ShortVerdict(out.verify);
    row.profile_not_kept = out.verify.verdict == config::verify::Verdict::kNotKept;
  }
}

}  // namespace velmo::workbench

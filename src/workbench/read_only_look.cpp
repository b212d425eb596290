#include "workbench/read_only_look.h"

#include <utility>

#include "workbench/plan_step.h"

namespace velmo::workbench {

ReadOnlyLook::ReadOnlyLook(EngineParts& engine, const Candidate& c, TurnEvents& events)
    : engine_(engine), events_(events), walked_(false), cancel_(engine.cancel) {
  out_.candidate = c;
  connection_ = std::make_unique<Connection>(c, engine.env, cancel_,
                                             Connection::WayOf(engine.settings),
                                             Connection::WarnTo(events));
}

ReadOnlyLook::ReadOnlyLook(EngineParts& engine, PortProbe& probe, TurnEvents& events)
    : engine_(engine),
      events_(events),
      walked_(true),
      probe_cancel_(std::move(probe.connection->cancel)),
      cancel_(*probe_cancel_) {
  out_.candidate = probe.candidate;
  out_.probe = probe.result;
  out_.busy_holder = probe.busy_holder;
  connection_ = std::move(probe.connection->connection);
  probe.connection.reset();
}

void ReadOnlyLook::Walk(TurnUi& ui) {
  out_.probe = config::ProbeModem(connection_->Port(), &ui);
  const PortFailure failure = connection_->FailureOf(
      out_.probe.open_failed, out_.probe.system_error, out_.probe.found_rate == 0);
  out_.busy_holder = failure.busy_holder;
  out_.open_failure = failure.category;
  out_.cause = failure.cause;
}

Inspection ReadOnlyLook::Go() {
  connection_->TellTo(events_);  // a probe's transcript first
  out_.refusal = connection_->Refusal();
  const std::uint64_t start = connection_->Line().NowMs();
  TurnUi ui(-1, engine_.settings.rate_index, cancel_, events_);
  // Only "AT" to find it, then only queries: nothing that changes a
  // setting or the stored profile is sent.
  if (!walked_) Walk(ui);
  if (!cancel_.Cancelled()) events_.ProbeEnded(out_.probe);
  if (out_.probe.found_rate != 0 && !cancel_.Cancelled() && engine_.settings.plan) {
    // Only what the plan needs: the settings, as a run would leave them.
    out_.plan = ReadPlan(connection_->Port(),
                         config::RateFromSelection(engine_.settings.rate_index),
                         engine_.settings.added, &ui);
    out_.planned = !cancel_.Cancelled();
  } else if (out_.probe.found_rate != 0 && !cancel_.Cancelled()) {
    out_.check = config::check::CheckModem(connection_->Port(), &ui);
    out_.settings = config::check::InspectSettings(connection_->Port(), &ui);
  }
  out_.duration_ms = connection_->Line().NowMs() - start;
  connection_->Finish();
  connection_.reset();
  out_.cancelled = cancel_.Cancelled();
  out_.last_step = ui.LastStep();
  if (!out_.cancelled) engine_.records.Observe(out_);
  return std::move(out_);  // the inspection is over
}

}  // namespace velmo::workbench

#include "workbench/engine.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "workbench/choice.h"
#include "workbench/engine_parts.h"
#include "workbench/read_only_look.h"
#include "workbench/records.h"
#include "workbench/threads.h"
#include "workbench/turn.h"
#include "workbench/watch.h"

namespace velmo::workbench {

struct Engine::Impl {
  Impl(const Settings& settings, CancelToken& cancel, Environment& env)
      : records(env), parts{settings, cancel, env, records, cards} {}
  Records records;
  config::sim::CardBook cards;
  EngineParts parts;
};

Engine::Engine(Settings settings, CancelToken& cancel, Environment& env)
    : settings_(std::move(settings)) {
  impl_ = std::make_unique<Impl>(settings_, cancel, env);
  if (settings_.explain) impl_->records.ExplainWith(settings_.explain);
}

Engine::~Engine() = default;

bool Engine::OpenReport(std::string* error) {
  if (settings_.report_path.empty()) return true;
  return impl_->records.Open(settings_.report_path, error);
}

bool Engine::ReportFailed() const { return impl_->records.Failed(); }

std::vector<Candidate> Engine::Candidates(EngineEvents& events) {
  CandidateRule rule;
  rule.devices = settings_.devices;
  rule.port_number = settings_.port_number;
  std::vector<Candidate> candidates = FindCandidates(
      rule, impl_->parts.env, [&](const ports::SerialPortInfo& port) { events.LeftOut(port); });
  // The call test's caller is the bench's, never a modem to configure.
  if (settings_.call_test)
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](const Candidate& c) { return c.name == settings_.caller; }),
                     candidates.end());
  events.Candidates(candidates);
  return candidates;
}

PortChoice Engine::ChoosePort(EngineEvents& events) {
  return ChooseAmong(impl_->parts, Candidates(events), events);
}

TurnOutcome Engine::RunTurn(const Candidate& candidate, EngineEvents& events,
                            const TurnOptions& options) {
  Turn turn(impl_->parts, candidate, events, options,
            options.identify ? TurnMode::kIdentifyFirst : TurnMode::kFresh);
  return turn.Go();
}

TurnOutcome Engine::RunFound(PortProbe& probe, EngineEvents& events,
                             const TurnOptions& options) {
  // A probe that kept no connection (no modem answered there, or a turn
  // took it already) gets a turn of its own.
  if (!probe.connection) return RunTurn(probe.candidate, events, options);
  Turn turn(impl_->parts, probe, events, options);
  return turn.Go();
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
    auto turn =
        std::make_shared<Turn>(impl_->parts, candidates[i], events, options, TurnMode::kFresh);
    threads.emplace_back([&, i, turn] {
      const TurnOutcome out = turn->Go();
      rows[i] = out.row;
      std::lock_guard<Mutex> hold(counting);
      unprobed.Count(
          out.result.failure == config::Failure::kOpen && out.result.found_rate == 0,
          out.result.system_error);
    });
  }
  for (Thread& t : threads) t.join();
  if (shortfall) *shortfall = unprobed;
  return rows;
}

std::vector<PortRow> Engine::RunWatch(EngineEvents& events) {
  return Watch(impl_->parts, events).Run();
}

Inspection Engine::Inspect(const Candidate& candidate, TurnEvents& events) {
  return ReadOnlyLook(impl_->parts, candidate, events).Go();
}

Inspection Engine::InspectFound(PortProbe& probe, TurnEvents& events) {
  if (!probe.connection) return Inspect(probe.candidate, events);
  return ReadOnlyLook(impl_->parts, probe, events).Go();
}

}  // namespace velmo::workbench

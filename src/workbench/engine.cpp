#include "workbench/engine.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "workbench/choice.h"
#include "workbench/engine_parts.h"
#include "workbench/modem_groups.h"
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
  auto count = [&](const TurnOutcome& out) {
    std::lock_guard<Mutex> hold(counting);
    unprobed.Count(out.result.failure == config::Failure::kOpen && out.result.found_rate == 0,
                   out.result.system_error);
  };
  // One modem, one turn: ports of one USB device take their turns one
  // after another, command port first, and a port whose modem another
  // port has claimed writes nothing; with the check the IMEI tells the
  // modems of ports on no common device apart as well.
  ModemClaims claims;
  const bool by_imei = settings_.check && candidates.size() > 1;
  auto claiming = [&claims](const Candidate& c) {
    TurnOptions o;
    o.record_without_modem = false;
    o.identify = true;
    o.claim_modem = [&claims, c](const std::string& imei, std::string* holder) {
      return claims.Claim(c.label, IdentityOf(c, imei), holder);
    };
    return o;
  };
  std::vector<Thread> threads;
  for (const std::vector<std::size_t>& group : DeviceGroups(candidates)) {
    if (group.size() == 1 && !by_imei) {
      const std::size_t i = group.front();
      auto turn =
          std::make_shared<Turn>(impl_->parts, candidates[i], events, options, TurnMode::kFresh);
      threads.emplace_back([&, i, turn] {
        const TurnOutcome out = turn->Go();
        rows[i] = out.row;
        count(out);
      });
      continue;
    }
    threads.emplace_back([&, group] {
      // udev's rules mark the ports of a modem: once one of them has had
      // a modem's turn, the others are that modem.
      const bool one_modem = candidates[group.front()].at_rank < 2;
      const Candidate* taken = nullptr;
      for (std::size_t i : group) {
        if (impl_->parts.cancel.Cancelled()) break;
        if (one_modem && taken != nullptr) {
          events.OtherPortOfModem(candidates[i], *taken);
          continue;
        }
        Turn turn(impl_->parts, candidates[i], events, claiming(candidates[i]),
                  TurnMode::kIdentifyFirst);
        const TurnOutcome out = turn.Go();
        rows[i] = out.row;
        count(out);
        if (out.result.found_rate != 0 && !out.known_modem) taken = &candidates[i];
      }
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

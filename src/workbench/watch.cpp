#include "workbench/watch.h"

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include "workbench/look.h"
#include "workbench/modem_groups.h"
#include "workbench/turn.h"

namespace velmo::workbench {

// One turn or look, on its own thread.
struct Watch::Task {
  Thread thread;
  std::atomic<bool> ended{false};
  bool look = false;
  // A turn's
  WatchBook::Ended how = WatchBook::Ended::kNoModem;
  WatchBook::Modem modem;
};

namespace {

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
  const unsigned long target = config::RateFromSelection(rate_index);
  const unsigned long found = out.result.found_rate;
  modem.rates[0] = out.result.Configured() ? target : found;
  if (!out.known_modem && !out.result.Configured() && found != 0 && target != found)
    modem.rates[1] = target;
  return modem;
}

}  // namespace

Watch::Watch(EngineParts& engine, EngineEvents& events)
    : engine_(engine), events_(events), presence_(engine.settings, engine.env) {}

Watch::~Watch() = default;

std::vector<PortRow> Watch::Run() {
  while (!engine_.cancel.Cancelled()) {
    Reap(false);
    Step();
    presence_.Wait(250, engine_.cancel);
  }
  // The cancel ends every run and look at its next wait; each closes its port.
  Reap(true);
  return found_;
}

void Watch::Step() {
  const std::uint64_t now = engine_.env.NowMs();
  const std::set<std::string> present = presence_.Present(now, [&](const std::string& port) {
    std::lock_guard<Mutex> hold(book_mutex_);
    return book_.Busy(port);
  });
  std::vector<std::string> gone;
  std::vector<WatchBook::Due> due_now;
  std::vector<std::string> configured_imeis;
  {
    std::lock_guard<Mutex> hold(book_mutex_);
    due_now = book_.Take(present, now, &gone);
    if (engine_.settings.check)
      std::vector<std::string>(book_.ConfiguredImeis()).swap(configured_imeis);
  }
  std::vector<WatchBook::Due> turns;
  for (const WatchBook::Due& due : due_now) {
    auto last = tasks_.find(due.port);
    if (last != tasks_.end()) {
      // A look the book has heard the end of; its thread is ending.
      if (last->second->thread.joinable()) last->second->thread.join();
      tasks_.erase(last);
    }
    if (due.look)
      StartLook(due);
    else
      turns.push_back(due);
  }
  StartTurns(turns, configured_imeis);
  TellGone(gone);
}

void Watch::Reap(bool all) {
  // The threads first: one may still tell the tasks of its modem's other
  // ports how they ended.
  if (all)
    for (auto& task : tasks_)
      if (task.second->thread.joinable()) task.second->thread.join();
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    Task& t = *it->second;
    if (!all && !t.ended) {
      ++it;
      continue;
    }
    // A port of a modem whose turns go on one thread has none of its own.
    if (t.thread.joinable()) t.thread.join();
    if (!t.look) {
      std::lock_guard<Mutex> hold(book_mutex_);
      book_.TurnEnded(it->first, t.how, t.modem, engine_.env.NowMs());
    }
    it = tasks_.erase(it);
  }
}

void Watch::StartLook(const WatchBook::Due& due) {
  auto task = std::make_unique<Task>();
  Task* t = task.get();
  t->look = true;
  const Candidate candidate = known_[due.port];
  events_.LookStarted(candidate);
  auto cancel = std::make_shared<CancelToken>(&engine_.cancel);
  t->thread = Thread([this, t, port = due.port, candidate, modem = due.modem, cancel] {
    LookReport report;
    report.before_imei = modem.imei;
    const WatchBook::Heard heard = LookAt(engine_.env, candidate, modem, *cancel, &report.imei);
    {
      std::lock_guard<Mutex> hold(book_mutex_);
      report.seen = book_.LookEnded(port, heard, report.imei, engine_.env.NowMs());
    }
    events_.LookEnded(candidate, report);
    t->ended = true;
  });
  tasks_[due.port] = std::move(task);
}

void Watch::StartTurns(const std::vector<WatchBook::Due>& due,
                       const std::vector<std::string>& configured_imeis) {
  std::vector<Candidate> candidates;
  for (const WatchBook::Due& d : due) candidates.push_back(presence_.CandidateFor(d.port));
  for (const std::vector<std::size_t>& group : DeviceGroups(candidates)) {
    const Candidate& first = candidates[group.front()];
    // A port of a USB device another of whose ports is worked on already.
    bool shared = group.size() > 1;
    for (const auto& [port, c] : known_)
      shared = shared || (!first.device.empty() && c.device == first.device &&
                          port != due[group.front()].port);
    if (group.size() == 1) {
      StartTurn(due[group.front()], candidates[group.front()], configured_imeis, shared);
      continue;
    }
    // The ports of one device that are due together: one after another on
    // one thread, command port first, so that one modem never has two
    // turns at once and the first to find the modem claims it. Each turn
    // is begun here, so that the front end hears of it at once, and goes
    // when the one before it has ended (at once, once cancelled).
    std::vector<std::shared_ptr<Turn>> turns;
    std::vector<Task*> member_tasks;
    for (std::size_t i : group) {
      known_[due[i].port] = candidates[i];
      turns.push_back(std::make_shared<Turn>(
          engine_, candidates[i], events_,
          OptionsFor(due[i], candidates[i], configured_imeis, true), TurnMode::kIdentifyFirst));
      auto task = std::make_unique<Task>();
      member_tasks.push_back(task.get());
      tasks_[due[i].port] = std::move(task);
    }
    member_tasks.front()->thread = Thread([this, turns, member_tasks] {
      Task* const first = member_tasks.front();
      for (std::size_t i = 0; i < turns.size(); ++i) {
        Task* t = member_tasks[i];
        // The first task ends with the thread, which is the group's.
        turns[i]->Go([this, t, first](const TurnOutcome& out) { TurnOver(out, t, t != first); });
      }
      first->ended = true;
    });
  }
}

TurnOptions Watch::OptionsFor(const WatchBook::Due& due, const Candidate& candidate,
                              const std::vector<std::string>& configured_imeis,
                              bool shared) {
  TurnOptions options;
  options.record_without_modem = false;
  options.repeat = due.repeat;
  options.identify = engine_.settings.check || shared;
  if (engine_.settings.check) {
    std::vector<std::string>(configured_imeis).swap(options.configured_imeis);
    options.claim_imei = [this, port = due.port](const std::string& imei) {
      std::lock_guard<Mutex> hold(book_mutex_);
      return book_.Claim(port, imei);
    };
  }
  if (shared)
    options.claim_modem = [this, port = due.port, device = candidate.device](
                              const std::string& imei, std::string* holder) {
      std::lock_guard<Mutex> hold(book_mutex_);
      return book_.ClaimModem(port, device, imei, holder);
    };
  return options;
}

void Watch::TurnOver(const TurnOutcome& out, Task* t, bool ended) {
  t->how = HowItEnded(out);
  t->modem = ModemAfter(out, engine_.settings.rate_index);
  if (ModemFound(out.row)) {
    std::lock_guard<Mutex> hold(found_mutex_);
    found_.push_back(out.row);
  }
  // Before the turn's end is told: whoever waits for that sees the turn as
  // ended.
  if (ended) t->ended = true;
}

void Watch::StartTurn(const WatchBook::Due& due, const Candidate& candidate,
                      const std::vector<std::string>& configured_imeis, bool shared) {
  auto task = std::make_unique<Task>();
  Task* t = task.get();
  known_[due.port] = candidate;
  const TurnOptions options = OptionsFor(due, candidate, configured_imeis, shared);
  auto turn = std::make_shared<Turn>(
      engine_, candidate, events_, options,
      options.identify ? TurnMode::kIdentifyFirst : TurnMode::kFresh);
  t->thread = Thread([this, t, turn] {
    turn->Go([this, t](const TurnOutcome& out) { TurnOver(out, t, true); });
  });
  tasks_[due.port] = std::move(task);
}

void Watch::TellGone(const std::vector<std::string>& gone) {
  for (const std::string& port : gone) {
    auto it = known_.find(port);
    if (it == known_.end()) continue;
    events_.PortGone(it->second);
    if (tasks_.count(port) == 0) known_.erase(it);
  }
}

}  // namespace velmo::workbench

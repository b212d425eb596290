#include "workbench/probe_walk.h"

#include <memory>
#include <mutex>
#include <utility>

#include "workbench/connection.h"
#include "workbench/threads.h"

namespace velmo::workbench {

namespace {

void Walk(EngineParts& engine, PortProbe& p) {
  auto kept = std::make_shared<ProbeConnection>();
  kept->cancel = std::make_unique<CancelToken>(&engine.cancel);
  // The look's warnings are told with the walk's verdict.
  kept->connection = std::make_unique<Connection>(
      p.candidate, engine.env, *kept->cancel, Connection::WayOf(engine.settings),
      [&p](const std::string& warning) { p.warnings.push_back(warning); });
  Connection& connection = *kept->connection;
  p.refusal = connection.Refusal();
  p.result = config::ProbeModem(connection.Port(), nullptr, engine.settings.first_rate);
  const PortFailure failure = connection.FailureOf(p.result.open_failed, p.result.system_error,
                                                   p.result.found_rate == 0);
  p.busy_holder = failure.busy_holder;
  p.open_failure = failure.category;
  p.cause = failure.cause;
  // Where the modem answered, the connection stays as the walk left it
  // until every port has its verdict; elsewhere the port is let go now.
  if (p.result.found_rate != 0) p.connection = std::move(kept);
}

}  // namespace

std::vector<PortProbe> WalkEvery(EngineParts& engine, std::vector<Candidate> candidates,
                                 EngineEvents& events) {
  std::vector<PortProbe> probes(candidates.size());
  Mutex told;
  std::vector<Thread> threads;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    probes[i].candidate = std::move(candidates[i]);
    threads.emplace_back([&, i] {
      Walk(engine, probes[i]);
      std::lock_guard<Mutex> hold(told);
      events.ProbeEnded(probes[i]);
    });
  }
  for (Thread& t : threads) t.join();
  return probes;
}

}  // namespace velmo::workbench

// The many-port engine: candidates, the probe walk on all of them at once
// and the choice it comes to, port turns (one thread, one connection, one
// whole run per port), watching ports come and go, the inspection, and the
// report as an observer of finished turns.
//
// It speaks to no console. What happens goes to the events a front end
// hands in (events.h); what the work came to is in outcomes.h. Cancelling
// is a token: the engine's own, handed in, and one per turn below it, so
// that one turn can stop alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "workbench/cancel_token.h"
#include "workbench/candidates.h"
#include "workbench/environment.h"
#include "workbench/events.h"
#include "workbench/outcomes.h"
#include "workbench/settings.h"
#include "workbench/summary.h"

namespace velmo::workbench {

class Engine {
 public:
  // cancel and env must outlive the engine.
  Engine(Settings settings, CancelToken& cancel, Environment& env = SystemEnvironment());
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const Settings& GetSettings() const { return settings_; }

  // Opens the report when the settings name one; false with why.
  bool OpenReport(std::string* error);

  std::vector<Candidate> Candidates(EngineEvents& events);

  // Every candidate's probe walk at once; then which answered, and the
  // verdict that comes to. Where a modem answered, the walk's connection
  // is kept for a turn or an inspection to go on from.
  PortChoice ChoosePort(EngineEvents& events);

  // One whole run on the candidate, on a connection of its own.
  TurnOutcome RunTurn(const Candidate& candidate, EngineEvents& events,
                      const TurnOptions& options = {});
  // The run on the connection the probe left open where the modem
  // answered (ChoosePort): from AT&F on, at the rate the walk found,
  // without walking again. The walk's steps are the run's first ones, and
  // with a transcript its lines come first. The connection is let go.
  TurnOutcome RunFound(PortProbe& probe, EngineEvents& events,
                       const TurnOptions& options = {});

  // Every candidate's turn at once. The rows of every candidate, in their
  // order; *shortfall (when given) counts those whose walk could not be
  // made for want of descriptors or memory.
  std::vector<PortRow> RunAll(EngineEvents& events, Shortfall* shortfall = nullptr);

  // A turn on each port once it has settled, looks at the modems found,
  // and a turn again for a new modem, by WatchBook's rules, until the
  // engine is cancelled. With the check, a turn reads the IMEI before it
  // writes anything, and a look reads it again. The rows of the turns where
  // a modem answered, in the order they ended.
  std::vector<PortRow> RunWatch(EngineEvents& events);

  // The probe walk, then only queries; its record goes to the report.
  Inspection Inspect(const Candidate& candidate, TurnEvents& events);
  // The same queries on the connection a probe left open (ChoosePort).
  Inspection InspectFound(PortProbe& probe, TurnEvents& events);

  // A record could not be written, in any turn so far.
  bool ReportFailed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Settings settings_;
};

}  // namespace velmo::workbench

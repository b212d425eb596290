// One port's turn: one thread, one connection, one whole run, and what comes
// after it. The turn orders its steps: identify (or the probe's connection
// taken over), the run, the steps after a success (the check, the
// verification), then the summary row and the record.
#pragma once

#include <functional>
#include <memory>

#include "workbench/connection.h"
#include "workbench/engine_parts.h"
#include "workbench/events.h"
#include "workbench/outcomes.h"
#include "workbench/settings.h"
#include "workbench/turn_step.h"

namespace velmo::workbench {

// How a turn comes to the modem.
enum class TurnMode {
  kFresh,          // a connection of its own; the run walks the rates itself
  kIdentifyFirst,  // a connection of its own; its own walk and the IMEI, then the run from there
  kFromProbe,      // the connection a probe walk left open where the modem answered
};

class Turn {
 public:
  // Begun on the thread that starts it, so that the front end hears of
  // it at once. mode is kFresh or kIdentifyFirst.
  Turn(EngineParts& engine, const Candidate& c, EngineEvents& events, const TurnOptions& options,
       TurnMode mode);
  // kFromProbe: the probe's connection and its token are taken over.
  Turn(EngineParts& engine, PortProbe& probe, EngineEvents& events, const TurnOptions& options);
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  // The turn to its end, on the thread it runs on. before_end is told the
  // outcome before the turn's events are.
  TurnOutcome Go(const std::function<void(const TurnOutcome&)>& before_end = {});

 private:
  void Begin(EngineEvents& events);
  void Run(TurnContext& turn);
  // The turn's own walk and the IMEI; false when no run is to follow.
  bool Identify(TurnContext& turn);
  void AfterRun(TurnContext& turn, const config::RunResult& run, CComPort& port);
  void Close();

  EngineParts& engine_;
  const TurnOptions options_;
  const TurnMode mode_;
  std::unique_ptr<CancelToken> cancel_;
  std::unique_ptr<TurnEvents> events_;
  // Taken over, or made when the turn goes; ended before the token its
  // line watches.
  std::unique_ptr<Connection> connection_;
  config::ProbeResult walk_;  // the probe's (kFromProbe), or its own (kIdentifyFirst)
  TurnOutcome out_;
};

// The summary row of a finished turn, beside the times its steps put there.
void FillRow(TurnOutcome* turn);

}  // namespace velmo::workbench

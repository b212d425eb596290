// What the engine's parts share: its settings, its token, the system it
// runs on and its report. Every reference outlives the parts that hold it.
#pragma once

#include "config/sim/card.h"
#include "workbench/cancel_token.h"
#include "workbench/environment.h"
#include "workbench/records.h"
#include "workbench/settings.h"

namespace velmo::workbench {

struct EngineParts {
  const Settings& settings;
  CancelToken& cancel;
  Environment& env;
  Records& records;
  // The cards a PIN was tried on, over the engine's whole life (every turn
  // of --all and --watch).
  config::sim::CardBook& cards;
};

}  // namespace velmo::workbench

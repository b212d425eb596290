// What a step of a turn works with. A step (identify, the check, the
// verification) is a function of its own file that reads the turn's
// settings, talks to the modem on the connection it is handed, tells the
// turn's events and adds to the turn's outcome; the turn only orders the
// steps.
#pragma once

#include "workbench/cancel_token.h"
#include "workbench/events.h"
#include "workbench/outcomes.h"
#include "workbench/settings.h"
#include "workbench/turn_ui.h"

namespace velmo::workbench {

struct TurnContext {
  const Settings& settings;
  const TurnOptions& options;
  const CancelToken& cancel;
  TurnEvents& events;
  TurnUi& ui;
  TurnOutcome& out;
};

}  // namespace velmo::workbench

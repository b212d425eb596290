// After a success (and the check and the verification): a data call from
// the bench's second modem, which the modem under test must answer by
// itself, with its verdict as lines.
#pragma once

#include "serial/com_port.h"
#include "workbench/environment.h"
#include "workbench/turn_step.h"

namespace velmo::workbench {

// With the call test asked for, on the connection the run leaves open: the
// caller's port opened (the look first, as any port) and walked to its
// rate, one turn at a time on it.
void CallTestAfterRun(TurnContext& turn, Environment& env, CComPort& port);

}  // namespace velmo::workbench

// After a successful run: the read-only look at the modem (SIM card,
// signal, network), with its findings as lines.
#pragma once

#include "serial/com_port.h"
#include "workbench/turn_step.h"

namespace velmo::workbench {

// With the check asked for, on the connection the run leaves open at the
// new rate; what it finds never changes the run's outcome.
void CheckAfterRun(TurnContext& turn, const config::RunResult& run, CComPort& port);

}  // namespace velmo::workbench

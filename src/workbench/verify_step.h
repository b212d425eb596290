// After a successful run: whether the modem comes back with the profile it
// stored, after ATZ, a restart or a power cut, with its verdict as lines.
#pragma once

#include "serial/com_port.h"
#include "workbench/turn_step.h"

namespace velmo::workbench {

// With the verification asked for, on the connection the run leaves open.
void VerifyAfterRun(TurnContext& turn, const config::RunResult& run, CComPort& port);

}  // namespace velmo::workbench

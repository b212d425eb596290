// The choice among the candidates: which a modem answers on, after every
// candidate's probe walk, and the verdict that comes to.
#pragma once

#include <vector>

#include "workbench/engine_parts.h"
#include "workbench/events.h"
#include "workbench/outcomes.h"

namespace velmo::workbench {

// The walk on every candidate at once, then the verdict.
PortChoice ChooseAmong(EngineParts& engine, std::vector<Candidate> candidates,
                       EngineEvents& events);

}  // namespace velmo::workbench

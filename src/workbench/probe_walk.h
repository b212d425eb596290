// The probe walk on every candidate at once, each on its own thread and its
// own connection, sending only "AT".
#pragma once

#include <vector>

#include "workbench/engine_parts.h"
#include "workbench/events.h"
#include "workbench/outcomes.h"

namespace velmo::workbench {

// The walks of the candidates, in their order, each told to events as it
// ends (one at a time). Where the modem answered, the walk's connection is
// kept (PortProbe::connection), and nothing more is sent on it; elsewhere
// the port is let go at once.
std::vector<PortProbe> WalkEvery(EngineParts& engine, std::vector<Candidate> candidates,
                                 EngineEvents& events);

}  // namespace velmo::workbench

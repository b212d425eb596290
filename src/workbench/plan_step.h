// The plan: what a run would change on the modem, from queries alone
// (AT+IPR?, ATS0?, AT&V and each added setting's query). Nothing that
// changes a setting or the stored profile is sent.
#pragma once

#include "config/modem_config.h"
#include "config/profile/plan.h"
#include "serial/com_port.h"
#include "workbench/turn_step.h"

namespace velmo::workbench {

// Outcome line of a turn that wrote nothing, the modem being as wanted.
inline constexpr char kAsWantedText[] = "already as wanted; nothing written";

// On a connection where the modem answered.
config::profile::Plan ReadPlan(CComPort& port, DWORD target_rate,
                               const std::vector<config::profile::AddedSetting>& added,
                               IConfigProgress* progress);

// --if-needed, between the walk (and the card) and the run: the plan into
// turn.out; true when nothing is to change, out.result then being the
// success that stands for the run left out.
bool AsWantedBeforeRun(TurnContext& turn, CComPort& port, const config::ProbeResult& walk);

}  // namespace velmo::workbench

// Between the walk and the run, with a PIN source: the SIM card made ready
// (its PIN entered, its request switched off when asked), so that the run
// and the modem after a power cut find a card that needs nothing.
#pragma once

#include "config/modem_config.h"
#include "config/sim/card.h"
#include "serial/com_port.h"
#include "workbench/turn_step.h"

namespace velmo::workbench {

// Whether the turn has the card step (a PIN source was given).
bool CardStepWanted(const Settings& settings);

// On the connection the walk left open where the modem answered. false:
// the card is not ready and the turn ends; out.result is then the failed
// run it stands for (the walk's steps, the line that says why).
bool MakeCardReadyBeforeRun(TurnContext& turn, CComPort& port, const config::ProbeResult& walk,
                            config::sim::CardBook& book);

// With the check, PIN source or not: the card and the network as they
// stand after the run, read-only (queries alone, no PIN); a card whose PIN
// request is on turns a ready verdict into not ready.
void ReadCardInCheck(TurnContext& turn, CComPort& port);

}  // namespace velmo::workbench

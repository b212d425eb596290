// Before anything is written to the modem: who it is. The walk over the
// rates, then its IMEI; a modem configured already is left as it is.
#pragma once

#include <string>

#include "config/config_ui.h"
#include "config/modem_config.h"
#include "serial/com_port.h"
#include "workbench/turn_step.h"

namespace velmo::workbench {

// The walk on port, then AT+CGSN where the modem answered. True when the
// run is to go on from *walk; false when it is not (no modem answered, the
// turn was cancelled, or the IMEI is among the turn's configured ones),
// with the outcome's result saying so.
bool IdentifyBeforeRun(TurnContext& turn, CComPort& port, config::ProbeResult* walk);

// The modem's IMEI (AT+CGSN, read-only); empty when nothing readable came.
std::string ReadModemImei(CComPort& port, IConfigProgress* progress);

}  // namespace velmo::workbench

// The configuration run behind the start button: find the modem on the
// chosen port by probing line rates, then send the fixed command sequence.
// Every run ends in one error box, or in the success box that the advisory
// box precedes when the modem did not confirm AT&S0.
#pragma once

#include <string>

#include "config/config_ui.h"
#include "serial/serial_ops.h"

namespace modem_config {

// Tried in this order while locating the modem; 0 ends the list.
inline constexpr DWORD kProbeRates[] = {9600,  19200, 2400,  4800,  300,
                                        600,   1200,  14400, 28800, 38400,
                                        57600, 115200, 0};
// Entries of the rate list, by index.
inline constexpr DWORD kTargetRates[] = {2400, 4800, 9600};

// Port list index -> port number (index + 1 in 8 bits); 0 is invalid.
BYTE PortFromSelection(int index);
// Rate list index -> rate; 0 when the index names no entry.
DWORD RateFromSelection(int index);
// The rate's digit in the advisory (1..4), 0 for a rate without one.
int RateCode(DWORD rate);
std::string FormatAdvisory(int rate_code);

}  // namespace modem_config

// Runs one configuration from the front end's selections. ops must be the
// serial operations of the port the selections name.
void RunModemConfiguration(IConfigUi& ui, ISerialOps& ops,
                           IConfigProgress* progress = nullptr);

// The console's view of a check: the lines it prints, and a short form for
// a summary column.
#pragma once

#include <string>
#include <vector>

#include "config/check/modem_check.h"

namespace velmo::config::check {

// One finding a line, e.g. "SIM card: wants its PIN", ending in the verdict.
std::vector<std::string> FormatCheck(const CheckResult& result);
// "line rate (AT+IPR?): 9600 bit/s", S0 and the profile's lines, indented.
std::vector<std::string> FormatSettings(const SettingsResult& settings);

// A few words: "ready", "SIM PIN", "SIM PUK", "SIM locked", "no SIM",
// "no network", "weak signal", "unknown".
std::string ShortVerdict(const CheckResult& result);

// Plain words for the readings, also for the report's fields: "ready",
// "PIN wanted", ...; "home", "roaming", ...; "excellent", ...
std::string SimText(SimState state);
std::string RegistrationText(Registration registration);
std::string SignalText(SignalQuality quality);

}  // namespace velmo::config::check

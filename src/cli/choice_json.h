// --inspect --port auto --json when the probe walks chose no port: the
// answer on stdout is still one JSON object, of the choice, so that a
// script reading stdout learns why nothing was inspected.
#pragma once

#include <string>

#include "workbench/outcomes.h"

namespace velmo::cli {

// One line of JSON with its LF: schema, time, tool_version, outcome
// ("no_modem", "several_modems" or "incomplete"), message (the line the
// console shows on stderr) and ports, each candidate probed as
// {"device", "found_rate"} (null where no modem answered). `now` is
// seconds since 1970 (UTC).
std::string ChoiceJson(const workbench::PortChoice& choice, const std::string& message,
                       long long now);

}  // namespace velmo::cli

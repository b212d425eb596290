// The words for a call test, for every front end and the report.
#pragma once

#include <string>
#include <vector>

#include "config/call/call_test.h"

namespace velmo::config::call {

// "call: ATD+4917... from the caller", what each side saw, the data, the
// hang-up, then "call: answered (CONNECT 9600 after 6.2 s)" or
// "call: not answered (...)" / "call: unknown (...)".
std::vector<std::string> FormatCall(const CallResult& result);

// "answered 9600", "not answered: no ring", "unknown".
std::string ShortVerdict(const CallResult& result);

// The report's names: "answered" / "not answered" / "unknown"; the reason
// as a key ("no_ring", "busy", ...; "" for none).
std::string VerdictName(Verdict verdict);
std::string ReasonKey(Reason reason);
// What the reason means, in plain words.
std::string ReasonText(Reason reason);

}  // namespace velmo::config::call

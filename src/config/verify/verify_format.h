// The words for a verification, for every front end and the report: one
// line per setting and the verdict, a short form for a summary column, and
// the names the report uses.
#pragma once

#include <string>
#include <vector>

#include "config/verify/profile_verify.h"

namespace velmo::config::verify {

// "after ATZ: ..." (how the modem came back), one line per setting
// ("S0 (ATS0?): 0, expected 1"), then "profile: kept",
// "profile: not kept (S0, line rate)" or "profile: unknown (...)"; after a
// power cut "after a power cut: ..." and "profile: kept after a power cut".
std::vector<std::string> FormatVerify(const VerifyResult& result);

// "kept", "not kept: S0, line rate", "unknown".
std::string ShortVerdict(const VerifyResult& result);

// The report's names: "soft" / "reset" / "power"; "kept" / "not kept" / "unknown";
// "echo", "s0", "rate", "amp_d", "amp_s"; "as expected" / "differs" /
// "unknown".
std::string MethodName(Method method);
std::string VerdictName(Verdict verdict);
std::string SettingKey(Setting setting);
std::string ReadingName(Reading reading);

// "echo", "S0", "line rate", "DTR (&D)", "DSR (&S)".
std::string SettingName(Setting setting);

}  // namespace velmo::config::verify

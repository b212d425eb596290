/*
 * Turns a finished verify result into English text for an engineer. The full report opens with how
 * the reload of the stored profile went, continues with a line per checked setting and closes with
 * the verdict. A shorter form gives the verdict alone, with the differing settings when the
 * profile was not kept. The code keeps no state and takes readings and verdict as given, without
 * comparing values again.
 */
#include "config/verify/verify_format.h"

namespace velmo::config::verify {

namespace {

bool IsRate(const SettingCheck& c) { return c.setting == Setting::kRate; }

// SettingName has no text for kAdded and returns an empty string, so an added setting must bring
// its own name.
std::string NameOf(const SettingCheck& c) {
  return c.setting == Setting::kAdded ? c.name : SettingName(c.setting);
}

// A value as the engineer reads it: rates in bit/s, 0 as autobaud.
std::string Value(const SettingCheck& c, const std::string& value) {
  if (!IsRate(c)) return value;
  if (value == "0") return "0 (the modem detects the rate)";
  return value + " bit/s";
}

// The order of the tests matters: a value that was read wins, and a silent probe is reported
// before asked is looked at. An unread setting that was asked and got "ERROR" gives "unknown
// (ERROR)".
std::string ReadText(const SettingCheck& c) {
  if (!c.read.empty()) return Value(c, c.read);
  if (c.source == "probe") return "silent at every rate";
  if (!c.asked) return "not read";
  return c.answer.empty() ? "unknown (no answer)" : "unknown (" + c.answer + ")";
}

std::string Line(const SettingCheck& c) {
  const std::string where =
      c.source == "probe" ? "probe walk" : c.source;
  std::string text = NameOf(c) + " (" + where + "): ";
  if (c.source == "probe" && !c.read.empty()) text += "answers at ";
  text += ReadText(c);
  // An unknown reading also gets the expected value. A probed rate of 9600 that differs from
  // 115200 gives "line rate (probe walk): answers at 9600 bit/s, expected 115200 bit/s".
  text += c.reading == Reading::kAsExpected ? ", as expected"
                                            : ", expected " + Value(c, c.expected);
  return text;
}

std::string Reload(const VerifyResult& r) {
  std::string text = "after " + r.reload_command + ": ";
  // A refusal or a failed line ends the text here, so the probe walk is not mentioned even if
  // walked is set.
  if (r.reload_refused) return text + "refused (" + r.reload_answer +
                               "), the stored profile is not put back into use";
  if (r.line_failed) return text + "the line failed while the modem restarted";
  if (r.method == Method::kReset && !r.back_sign.empty())
    text += "back after " + std::to_string(r.back_after_ms) + " ms (" +
            (r.back_sign == "AT" ? std::string("answers AT") : r.back_sign) + ")";
  else if (r.method == Method::kReset)
    text += "not back at the target rate within " +
            std::to_string(kRestartWaitMs / 1000) + " s";
  else if (!r.walked)
    text += "the stored profile is in use";
  else
    text += "silent at the target rate";
  // The walk result is added to the reload outcome. A failed open is tested first, and a
  // came_back_rate of 0 means no rate was found.
  if (r.walked)
    text += r.walk_open_failed ? "; the port could not be opened again"
            : r.came_back_rate
                ? "; the probe walk finds it at " + std::to_string(r.came_back_rate) + " bit/s"
                : "; the probe walk finds it at no rate";
  return text;
}

}  // namespace

std::string MethodName(Method method) {
  return method == Method::kSoft ? "soft" : "reset";
}

std::string VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kKept: return "kept";
    case Verdict::kNotKept: return "not kept";
    case Verdict::kUnknown: break;
  }
  return "unknown";
}

// Unlike SettingName, this gives lower-case identifiers without spaces, such as "amp_d" for "DTR
// (&D)". kAdded yields an empty string, so callers need the check's own name.
std::string SettingKey(Setting setting) {
  switch (setting) {
    case Setting::kEcho: return "echo";
    case Setting::kAutoAnswer: return "s0";
    case Setting::kRate: return "rate";
    case Setting::kDtr: return "amp_d";
    case Setting::kDsr: return "amp_s";
    case Setting::kAdded: break;  // by its own name
  }
  return "";
}

std::string ReadingName(Reading reading) {
  switch (reading) {
    case Reading::kAsExpected: return "as expected";
    case Reading::kDiffers: return "differs";
    case Reading::kUnknown: break;
  }
  return "unknown";
}

std::string SettingName(Setting setting) {
  switch (setting) {
    case Setting::kEcho: return "echo";
    case Setting::kAutoAnswer: return "S0";
    case Setting::kRate: return "line rate";
    case Setting::kDtr: return "DTR (&D)";
    case Setting::kDsr: return "DSR (&S)";
    case Setting::kAdded: break;  // by its own name
  }
  return "";
}

std::vector<std::string> FormatVerify(const VerifyResult& r) {
  std::vector<std::string> out;
  out.push_back(Reload(r));
  for (const SettingCheck& c : r.settings) out.push_back(Line(c));
  std::string verdict = "profile: " + VerdictName(r.verdict);
  std::string list;
  for (const SettingCheck& c : r.settings) {
    // A profile not kept lists the settings that differ; otherwise the unknown ones are gathered,
    // and a kept verdict leaves that list unprinted.
    const bool named = r.verdict == Verdict::kNotKept ? c.reading == Reading::kDiffers
                                                      : c.reading == Reading::kUnknown;
    if (named) list += (list.empty() ? "" : ", ") + NameOf(c);
  }
  if (r.verdict == Verdict::kNotKept)
    verdict += " (" + list + ")";
  else if (r.verdict == Verdict::kUnknown)
    verdict += r.reload_refused ? " (" + r.reload_command + " refused)"
                                : " (" + list + " could not be read)";
  out.push_back(verdict);
  return out;
}

std::string ShortVerdict(const VerifyResult& r) {
  if (r.verdict != Verdict::kNotKept) return VerdictName(r.verdict);
  std::string list;
  for (const SettingCheck& c : r.settings)
    if (c.reading == Reading::kDiffers)
      list += (list.empty() ? "" : ", ") + NameOf(c);
  return "not kept: " + list;
}

}  // namespace velmo::config::verify

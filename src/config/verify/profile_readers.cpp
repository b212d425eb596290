#include "config/verify/profile_readers.h"

#include <cctype>

#include "config/at_lines.h"
#include "config/check/answer_lines.h"

namespace velmo::config::verify {

namespace {

using config::FinalCode;
using config::FinalCodeOf;
using config::Trim;
using config::Upper;

// The complete lines of the raw bytes, framed as every reader of answers
// frames them, trimmed, blank ones dropped.
Lines CompletePieces(const std::string& raw) {
  Lines out;
  for (const std::string& piece : check::SplitAnswerLines(raw)) {
    const std::string t = Trim(piece);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

// The digits after `flag` ("&D") in text, allowing ':' and spaces between;
// -1 when the flag is not there with a number.
int FlagValue(const std::string& text, const std::string& flag) {
  const std::string upper = Upper(text);
  for (std::size_t at = upper.find(flag); at != std::string::npos;
       at = upper.find(flag, at + 1)) {
    std::size_t i = at + flag.size();
    while (i < upper.size() && (upper[i] == ':' || upper[i] == ' ')) ++i;
    int value = -1;
    while (i < upper.size() && std::isdigit(static_cast<unsigned char>(upper[i])) &&
           value < 1000)
      value = (value < 0 ? 0 : value * 10) + (upper[i++] - '0');
    if (value >= 0) return value;
  }
  return -1;
}

bool IsHeader(const std::string& line) {
  return Upper(line).find("PROFILE") != std::string::npos;
}

}  // namespace

EchoReading ReadEcho(const std::string& raw) {
  EchoReading out;
  bool echoed = false;
  for (const std::string& piece : CompletePieces(raw)) {
    const FinalCode code = FinalCodeOf(piece);
    if (code != FinalCode::kNone) {
      out.final_line = piece;
      if (code == FinalCode::kOk) out.echo = echoed ? Echo::kOn : Echo::kOff;
      return out;
    }
    if (Upper(piece) == "AT") echoed = true;
  }
  return out;
}

bool EndsInFinalCode(const std::string& raw) {
  for (const std::string& piece : CompletePieces(raw))
    if (FinalCodeOf(piece) != FinalCode::kNone) return true;
  return false;
}

ProfileFlags ReadProfileFlags(const Lines& info_lines) {
  bool headed = false;
  for (const std::string& line : info_lines) headed = headed || IsHeader(line);
  ProfileFlags out;
  bool in_active = !headed;
  for (const std::string& line : info_lines) {
    if (IsHeader(line)) {
      in_active = Upper(line).find("ACTIVE") != std::string::npos;
      // A header may carry settings after its colon on the same line.
      const std::size_t colon = line.find(':');
      if (!in_active || colon == std::string::npos) continue;
    }
    if (!in_active) continue;
    if (out.amp_d < 0) out.amp_d = FlagValue(line, "&D");
    if (out.amp_s < 0) out.amp_s = FlagValue(line, "&S");
  }
  return out;
}

}  // namespace velmo::config::verify

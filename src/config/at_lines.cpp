/*
 * Sorts single lines from a modem into final result codes, unsolicited notices and other answers.
 * FinalCodeOf, IsUnsolicited and AnswerKindOf look the line up through Find in the one table, so a
 * new entry affects all three. The first two ignore case and surrounding blanks, while
 * AnswerKindOf goes on to check the exact spelling. Nothing here keeps state between calls.
 */
#include "config/at_lines.h"

#include <cctype>
#include <cstddef>
#include <cstring>

namespace velmo::config {

namespace {

// kWhole needs the line to be the text and nothing more, so "OKAY" is not OK; kPrefix lets
// anything follow, such as the number after "+CME ERROR".
enum class Match { kWhole, kPrefix };
enum class Kind { kOk, kError, kCmeError, kCmsError, kUnsolicited };

struct Entry {
  const char* text;
  Match match;
  Kind kind;
};

// Prefixes carry their colon where the modem sends one, so that an answer
// line that merely starts with the same letters is not taken for them.
constexpr Entry kLines[] = {
    // Final result codes.
    {"OK", Match::kWhole, Kind::kOk},
    {"ERROR", Match::kWhole, Kind::kError},
    {"+CME ERROR", Match::kPrefix, Kind::kCmeError},
    {"+CMS ERROR", Match::kPrefix, Kind::kCmsError},

    // Calls: ringing, caller id, call waiting, and a call that ended.
    {"RING", Match::kWhole, Kind::kUnsolicited},
    {"+CRING:", Match::kPrefix, Kind::kUnsolicited},
    {"+CLIP:", Match::kPrefix, Kind::kUnsolicited},
    {"+CCWA:", Match::kPrefix, Kind::kUnsolicited},
    {"NO CARRIER", Match::kWhole, Kind::kUnsolicited},
    {"BUSY", Match::kWhole, Kind::kUnsolicited},
    {"NO ANSWER", Match::kWhole, Kind::kUnsolicited},
    {"NO DIALTONE", Match::kWhole, Kind::kUnsolicited},

    // Network registration (circuit, packet, LTE) and the SIM card.
    {"+CREG:", Match::kPrefix, Kind::kUnsolicited},
    {"+CGREG:", Match::kPrefix, Kind::kUnsolicited},
    {"+CEREG:", Match::kPrefix, Kind::kUnsolicited},
    {"+CPIN:", Match::kPrefix, Kind::kUnsolicited},
    {"+PACSP", Match::kPrefix, Kind::kUnsolicited},

    // Messages and network services.
    {"+CMTI:", Match::kPrefix, Kind::kUnsolicited},
    {"+CMT:", Match::kPrefix, Kind::kUnsolicited},
    {"+CDS:", Match::kPrefix, Kind::kUnsolicited},
    {"+CDSI:", Match::kPrefix, Kind::kUnsolicited},
    {"+CBM:", Match::kPrefix, Kind::kUnsolicited},
    {"+CUSD:", Match::kPrefix, Kind::kUnsolicited},

    // Indicator events and vendors' status reports.
    {"+CIEV:", Match::kPrefix, Kind::kUnsolicited},
    {"+CFUN:", Match::kPrefix, Kind::kUnsolicited},
    {"+QIND:", Match::kPrefix, Kind::kUnsolicited},
    {"^SIND:", Match::kPrefix, Kind::kUnsolicited},
    {"^RSSI:", Match::kPrefix, Kind::kUnsolicited},
    {"^BOOT:", Match::kPrefix, Kind::kUnsolicited},
    {"^MODE:", Match::kPrefix, Kind::kUnsolicited},

    // Start-up notices.
    {"RDY", Match::kWhole, Kind::kUnsolicited},
    {"Call Ready", Match::kWhole, Kind::kUnsolicited},
    {"SMS Ready", Match::kWhole, Kind::kUnsolicited},
    {"PB DONE", Match::kWhole, Kind::kUnsolicited},
    {"SMS DONE", Match::kWhole, Kind::kUnsolicited},
    {"^SYSSTART", Match::kPrefix, Kind::kUnsolicited},
};

// Only space and tab: a line passed with its CR still on, "OK\r", would not match the whole entry
// "OK".
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Both texts must have at least n bytes. The casts matter because toupper is undefined for a
// negative char.
bool SameNoCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The table's entry for the line, or null.
const Entry* Find(const std::string& line) {
  std::size_t begin = 0, end = line.size();
  while (begin < end && IsBlank(line[begin])) ++begin;
  while (end > begin && IsBlank(line[end - 1])) --end;
  const char* text = line.data() + begin;
  const std::size_t length = end - begin;
  for (const Entry& e : kLines) {
    const std::size_t n = std::strlen(e.text);
    // Also the bounds check for SameNoCase, which runs only when the line has at least n bytes
    // left after trimming.
    const bool fits = e.match == Match::kWhole ? length == n : length >= n;
    if (fits && SameNoCase(text, e.text, n)) return &e;
  }
  return nullptr;
}

}  // namespace

FinalCode FinalCodeOf(const std::string& line) {
  const Entry* e = Find(line);
  if (e == nullptr) return FinalCode::kNone;
  switch (e->kind) {
    case Kind::kOk: return FinalCode::kOk;
    case Kind::kError: return FinalCode::kError;
    case Kind::kCmeError: return FinalCode::kCmeError;
    case Kind::kCmsError: return FinalCode::kCmsError;
    // A notice gives the same kNone as an unknown line; IsUnsolicited tells the two apart.
    case Kind::kUnsolicited: break;
  }
  return FinalCode::kNone;
}

bool IsErrorCode(FinalCode code) {
  return code == FinalCode::kError || code == FinalCode::kCmeError ||
         code == FinalCode::kCmsError;
}

bool IsUnsolicited(const std::string& line) {
  const Entry* e = Find(line);
  return e != nullptr && e->kind == Kind::kUnsolicited;
}

AnswerKind AnswerKindOf(const std::string& line) {
  if (line.empty()) return AnswerKind::kNothing;
  if (const Entry* e = Find(line)) {
    switch (e->kind) {
      case Kind::kOk:
        // Find forgave case and blanks, so "Ok" and " OK" get here too. They match neither
        // spelling, leave the switch and end as kOther.
        if (line == "OK") return AnswerKind::kOk;
        if (line == "ok") return AnswerKind::kLowercaseOk;
        break;  // read as any other line
      case Kind::kError:
        // Any case of the bare word is kError, but "ERROR " with a trailing space has 6 bytes and
        // becomes kOtherError. The size test comes first so that 5 bytes are there to compare.
        return line.size() == 5 && SameNoCase(line.data(), "ERROR", 5)
                   ? AnswerKind::kError
                   : AnswerKind::kOtherError;
      case Kind::kCmeError:
      case Kind::kCmsError:
        return AnswerKind::kOtherError;
      case Kind::kUnsolicited:
        return AnswerKind::kUnsolicited;
    }
  }
  // One control byte other than tab, or one byte above 0x7E, makes the whole line unreadable.
  // Looping over unsigned char keeps bytes from 0x80 up from turning negative and passing as small
  // values.
  for (unsigned char c : line)
    if ((c < 0x20 && c != '\t') || c > 0x7E) return AnswerKind::kUnreadable;
  return AnswerKind::kOther;
}

// Strips all that isspace accepts, CR and LF included, so more than Find does. Text of nothing but
// white space gives an empty string.
std::string Trim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Takes its argument by value and changes that copy, so the caller's string stays as it was.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace velmo::config

/*
 * Turns a modem's text answers about its SIM card and network into values, without touching the
 * port. The readers take the lines of one answer and let Information keep only the payload of one
 * that ended with OK. They then cut off their prefix with After and, where a line holds several
 * values, split it with Fields. An error or a missing final code therefore comes out as unread,
 * and callers use that to try another command or to show the value as unknown.
 */
#include "config/sim/card_readers.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "config/sim/pin_book.h"

namespace velmo::config::sim {

namespace {

std::string Trimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string Unquoted(const std::string& s) {
  std::string t = Trimmed(s);
  // Takes off one pair of quotes; the length test keeps a lone quote from counting as both ends.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return t;
}

bool AllDigits(const std::string& s) {
  // Without this an empty field would pass as a number, and Number would make 0 of it.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The lines of an answer that ended with OK, final line, echo and
// unsolicited lines left out; none for an error or no final code.
Lines Information(const Lines& lines) {
  Lines out;
  if (check::FinalOf(lines) != FinalCode::kOk) return out;
  for (const std::string& raw : lines) {
    const std::string line = Trimmed(raw);
    if (line.empty()) continue;
    // What follows the final code is no longer part of this answer.
    if (check::FinalCodeOf(line) != FinalCode::kNone) break;
    if (line.size() >= 2 && (line[0] == 'A' || line[0] == 'a') &&
        (line[1] == 'T' || line[1] == 't'))
      continue;  // the echo
    out.push_back(line);
  }
  return out;
}

// The text after "prefix" (case as given), or false.
bool After(const std::string& line, const char* prefix, std::string* rest) {
  const std::size_t n = std::strlen(prefix);
  // compare copes with a line shorter than the prefix: it just does not match, so no length test
  // is needed.
  if (line.compare(0, n, prefix) != 0) return false;
  *rest = Trimmed(line.substr(n));
  return true;
}

// A comma inside quotes does not split: 0,0,"A,B",7 gives four fields. The quotes stay in, so
// callers use Unquoted where they want the bare text. Even an empty text gives one empty field,
// which is why the readers may use f[0] without a test.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> out;
  std::string field;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      out.push_back(Trimmed(field));
      field.clear();
    } else {
      field += c;
    }
  }
  out.push_back(Trimmed(field));
  return out;
}

int Number(const std::string& s) {
  // Six digits at most, so the sum below stays within int; -1 cannot be mistaken for a value,
  // since a sign is refused.
  if (!AllDigits(s) || s.size() > 6) return -1;
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::string ReadIccid(const Lines& lines) {
  static const char* const kPrefixes[] = {"+CCID:", "+ICCID:", "+QCCID:", "^ICCID:",
                                          "#CCID:", "^SCID:",  "SCID:",   "ICCID:",
                                          "CCID:"};
  for (const std::string& line : Information(lines)) {
    // A line without a known prefix is tried whole, for modems that answer with the bare number.
    std::string text = line;
    for (const char* p : kPrefixes) {
      std::string rest;
      if (After(line, p, &rest)) {
        text = rest;
        break;
      }
    }
    std::string iccid;
    if (NormalIccid(Unquoted(text), &iccid)) return iccid;
  }
  return "";
}

std::string ReadImsi(const Lines& lines) {
  for (const std::string& line : Information(lines)) {
    std::string text = line;
    std::string rest;
    if (After(line, "+CIMI:", &rest)) text = rest;
    text = Unquoted(text);
    // An IMSI has at most 15 digits; other lines, such as a stray report, are passed over.
    if (AllDigits(text) && text.size() >= 6 && text.size() <= 15) return text;
  }
  return "";
}

NumberReading ReadNumber(const Lines& lines) {
  NumberReading out;
  // Asked here as well, because Information gives an empty list both for an error and for a bare
  // OK. Only the second means that the card was read and holds no number.
  if (check::FinalOf(lines) != FinalCode::kOk) return out;
  out.read = true;
  for (const std::string& line : Information(lines)) {
    std::string rest;
    if (!After(line, "+CNUM:", &rest)) continue;
    const std::vector<std::string> f = Fields(rest);
    if (f.size() >= 2) {
      // The text before the number is field 0, so +CNUM: "Own","12345",129 gives 12345. An entry
      // with an empty number does not end the search.
      out.number = Unquoted(f[1]);
      if (!out.number.empty()) break;
    }
  }
  return out;
}

PinRequest ReadPinRequest(const Lines& lines) {
  for (const std::string& line : Information(lines)) {
    std::string rest;
    if (!After(line, "+CLCK:", &rest)) continue;
    const std::vector<std::string> f = Fields(rest);
    // Only the first field is the state; a class after it, as in +CLCK: 1,7, is ignored.
    if (f[0] == "0") return PinRequest::kOff;
    if (f[0] == "1") return PinRequest::kOn;
  }
  return PinRequest::kUnknown;
}

// Tried in this order by QueryAttempts. The last value is the index of the count after the prefix,
// from 0: in SIM PIN,3,10 index 1 is the 3.
const AttemptsQuery kAttemptsQueries[] = {
    {"AT+CPINR=\"SIM PIN\"", "+CPINR:", 1},  // +CPINR: SIM PIN,3,10
    {"AT+QPINC=\"SC\"", "+QPINC:", 1},       // +QPINC: "SC",3,10
    {"AT^CPIN?", "^CPIN:", 3},               // ^CPIN: SIM PIN,3,10,3,10,3
    {"AT+SPIC", "+SPIC:", 0},                // +SPIC: 3,10,3,10
    {"AT#PCT", "#PCT:", 0},                  // #PCT: 3
};
const std::size_t kAttemptsQueryCount = sizeof kAttemptsQueries / sizeof kAttemptsQueries[0];

int ReadAttempts(const Lines& lines, const AttemptsQuery& query) {
  for (const std::string& line : Information(lines)) {
    std::string rest;
    if (!After(line, query.prefix, &rest)) continue;
    const std::vector<std::string> f = Fields(rest);
    if (query.field < static_cast<int>(f.size())) {
      const int n = Number(f[static_cast<std::size_t>(query.field)]);
      // A number above 10 is not taken for a count of attempts, and the search goes on with the
      // next line.
      if (n >= 0 && n <= 10) return n;
    }
  }
  return -1;
}

OperatorReading ReadOperator(const Lines& lines) {
  OperatorReading out;
  for (const std::string& line : Information(lines)) {
    std::string rest;
    if (!After(line, "+COPS:", &rest)) continue;
    const std::vector<std::string> f = Fields(rest);
    // Skips a line that does not start with the mode, such as a list in brackets. A plain +COPS: 0
    // passes and leaves the name empty, which FormatCard shows as "none".
    if (Number(f[0]) < 0) continue;
    out.read = true;
    if (f.size() >= 3) out.name = Unquoted(f[2]);
    if (f.size() >= 4) out.act = Number(f[3]);
    return out;
  }
  return out;
}

// Numbers as in the fourth field of +COPS; one not listed gives an empty name.
std::string AccessName(int act) {
  switch (act) {
    case 0: return "GSM";
    case 1: return "GSM Compact";
    case 2: return "UTRAN";
    case 3: return "GSM w/EGPRS";
    case 4: return "UTRAN w/HSDPA";
    case 5: return "UTRAN w/HSUPA";
    case 6: return "UTRAN w/HSDPA and HSUPA";
    case 7: return "E-UTRAN";
    case 8: return "EC-GSM-IoT";
    case 9: return "E-UTRAN (NB-S1)";
    default: return "";
  }
}

bool GsmOnly(int act) { return act == 0 || act == 1 || act == 3 || act == 8; }

std::string ReadSetting(const Lines& lines, const char* prefix) {
  for (const std::string& line : Information(lines)) {
    std::string rest;
    if (!After(line, prefix, &rest)) continue;
    std::string out;
    // Spaces are dropped, so "71, 0, 1" comes out as "71,0,1" however the modem sets its commas.
    for (char c : rest)
      if (c != ' ') out += c;
    return out;
  }
  return "";
}

}  // namespace velmo::config::sim

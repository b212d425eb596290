#include "config/check/answer_readers.h"

#include <cctype>

#include "config/at_lines.h"
#include <cstdlib>

namespace velmo::config::check {

namespace {

using config::Trim;
using config::Upper;

// Upper case without spaces: how a modem compares command lines.
std::string CommandKey(const std::string& text) {
  std::string out;
  for (unsigned char c : text)
    if (c != ' ') out += static_cast<char>(std::toupper(c));
  return out;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         Upper(text.substr(0, prefix.size())) == Upper(prefix);
}

// Takes off one pair of quotes and trims inside it as well; a quote on one side only stays in the
// text.
std::string Unquoted(const std::string& text) {
  std::string t = Trim(text);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
    t = Trim(t.substr(1, t.size() - 2));
  return t;
}

// Takes off the first of `prefixes` that starts the text (without case),
// then any spaces.
std::string WithoutPrefix(const std::string& text,
                          const std::vector<std::string>& prefixes) {
  // At most one prefix is taken off, and the list's order decides which. Text that none of them
  // starts comes back unchanged.
  for (const std::string& p : prefixes)
    if (StartsWithNoCase(text, p)) return Trim(text.substr(p.size()));
  return text;
}

bool AllDigits(const std::string& text) {
  // Empty text has to fail here, or LuhnValid would accept it with a sum of 0.
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!std::isdigit(c)) return false;
  return true;
}

// A decimal number of at most 9 digits (padding allowed); -1 otherwise.
long Number(const std::string& text) {
  const std::string t = Unquoted(text);
  // Nine digits fit a long of 32 bits, so strtol cannot overflow. A minus sign is no digit, which
  // leaves -1 free to mean failure.
  if (!AllDigits(t) || t.size() > 9) return -1;
  return std::strtol(t.c_str(), nullptr, 10);
}

Lines Fields(const std::string& text) {
  Lines out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // On the last field comma is npos, and the huge count is clipped by substr to the rest of the
    // text. Empty fields are kept and empty text gives one empty field, so callers may use element
    // 0 unchecked.
    out.push_back(Trim(text.substr(start, comma - start)));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// The lines before the final code, trimmed, blank ones dropped; unsolicited
// lines are kept for the readers that want some of them.
Lines BeforeFinal(const Lines& lines) {
  Lines out;
  for (const std::string& raw : lines) {
    if (FinalCodeOf(raw) != FinalCode::kNone) break;
    const std::string line = Trim(raw);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The text of the final +CME ERROR, or empty.
std::string CmeText(const Lines& lines) {
  for (const std::string& raw : lines) {
    const std::string line = Trim(raw);
    // "+CME ERROR: 10" gives "10". Without a colon, npos + 1 wraps to 0 and the whole line is
    // returned.
    if (FinalCodeOf(line) == FinalCode::kCmeError)
      return Trim(line.substr(line.find(':') + 1));
    if (FinalCodeOf(line) != FinalCode::kNone) break;
  }
  return "";
}

}  // namespace

FinalCode FinalOf(const Lines& lines) {
  for (const std::string& line : lines) {
    const FinalCode code = FinalCodeOf(line);
    if (code != FinalCode::kNone) return code;
  }
  return FinalCode::kNone;
}

Lines InformationLines(const Lines& lines, const std::string& command) {
  Lines out;
  const std::string echo = CommandKey(command);
  for (const std::string& line : BeforeFinal(lines)) {
    if (IsUnsolicited(line)) continue;
    // An empty command gives an empty key, which switches the echo test off.
    if (!echo.empty() && CommandKey(line) == echo) continue;
    out.push_back(line);
  }
  return out;
}

std::string ReadIdentity(const Lines& lines, const std::string& command,
                         const std::string& name) {
  if (IsErrorCode(FinalOf(lines))) return "";
  const Lines info = InformationLines(lines, command);
  if (info.empty()) return "";
  std::string text = WithoutPrefix(
      info.front(), {"+C" + name + ":", "+" + name + ":", name + ":"});
  // Runs after the first removal, so "+CGMR: Revision: 1.0" loses both prefixes and gives "1.0".
  if (name == "GMR") text = WithoutPrefix(text, {"Revision:"});
  return Unquoted(text);
}

bool LuhnValid(const std::string& digits) {
  if (!AllDigits(digits)) return false;
  unsigned sum = 0;
  bool twice = false;  // every second digit from the right, check digit first
  // The test comes before the decrement, so the unsigned index reaches 0 without wrapping.
  for (std::size_t i = digits.size(); i-- > 0;) {
    unsigned d = static_cast<unsigned>(digits[i] - '0');
    if (twice) {
      d *= 2;
      // Subtracting 9 equals adding the two digits of the product: 7 doubles to 14 and counts as
      // 5. For "18" the sum is 8 + 2 = 10, which passes.
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

ImeiReading ReadImei(const Lines& lines) {
  ImeiReading out;
  if (IsErrorCode(FinalOf(lines))) return out;
  for (const std::string& line : InformationLines(lines, "AT+CGSN")) {
    const std::string text = Unquoted(
        WithoutPrefix(line, {"+CGSN:", "+GSN:", "GSN:", "IMEI:"}));
    if (AllDigits(text) && text.size() >= 14 && text.size() <= 17) {
      out.digits = text;
      // Other lengths still return their digits with valid left false, so the caller can show what
      // the modem sent.
      out.valid = text.size() == 15 && LuhnValid(text);
      return out;
    }
  }
  return out;
}

SimReading ReadSim(const Lines& lines) {
  SimReading out;
  // The last +CPIN: line, the answer or an unsolicited report of the card.
  for (const std::string& line : BeforeFinal(lines)) {
    std::string code;
    if (StartsWithNoCase(line, "+CPIN:"))
      code = Upper(Unquoted(line.substr(6)));
    else if (Upper(Unquoted(line)) == "READY" ||
             Upper(Unquoted(line)) == "SIM PIN" ||
             Upper(Unquoted(line)) == "SIM PUK")
      code = Upper(Unquoted(line));  // the answer without its prefix
    else
      continue;
    // A later line replaces an earlier one entirely, so a lock name from before must not outlive
    // its state.
    out.lock.clear();
    if (code == "READY") {
      out.state = SimState::kReady;
    } else if (code == "SIM PIN") {
      out.state = SimState::kPinWanted;
    } else if (code == "SIM PUK") {
      out.state = SimState::kPukWanted;
    } else if (code == "NOT INSERTED" || code == "NO SIM" ||
               code == "SIM REMOVED") {
      // The exact codes are tested before this search; "SIM PIN" would match it too, while "SIM
      // PIN2" is meant to end up here.
      out.state = SimState::kNotInserted;
    } else if (code.find("PIN") != std::string::npos ||
               code.find("PUK") != std::string::npos) {
      out.state = SimState::kOtherLock;
      out.lock = code;
    } else {
      out.state = SimState::kUnknown;  // NOT READY, BUSY, ...
    }
  }

  const FinalCode final = FinalOf(lines);
  // A plain ERROR names no state, so whatever an earlier line gave is kept and only the flag is
  // added.
  if (final == FinalCode::kError) {
    out.plain_error = true;
  } else if (final == FinalCode::kCmeError) {
    const std::string text = Upper(CmeText(lines));
    // The error may be a number or words; Number gives -1 for words, which matches none of the
    // codes below. An error that fits no branch, such as 14, leaves the state as the lines set it.
    const long n = Number(text);
    if (n == 10 || text.find("NOT INSERTED") != std::string::npos) {
      out.state = SimState::kNotInserted;
    } else if (n == 11 || text == "SIM PIN REQUIRED") {
      out.state = SimState::kPinWanted;
    } else if (n == 12 || text == "SIM PUK REQUIRED") {
      out.state = SimState::kPukWanted;
    } else if (n == 13 || n == 15 || text == "SIM FAILURE" ||
               text == "SIM WRONG") {
      out.state = SimState::kFailure;
    } else if (n == 5 || n == 17 || n == 18 ||
               text.find("PIN REQUIRED") != std::string::npos ||
               text.find("PUK REQUIRED") != std::string::npos ||
               text.find("PIN2 REQUIRED") != std::string::npos) {
      out.state = SimState::kOtherLock;
      out.lock = text;
    }
    out.lock = out.state == SimState::kOtherLock ? out.lock : "";
  }
  return out;
}

SignalReading ReadSignal(const Lines& lines) {
  SignalReading out;
  if (IsErrorCode(FinalOf(lines))) return out;
  for (const std::string& line : InformationLines(lines, "AT+CSQ")) {
    const Lines f = Fields(WithoutPrefix(line, {"+CSQ:", "CSQ:"}));
    if (f.size() != 2) continue;
    const long rssi = Number(f[0]);
    const long ber = Number(f[1]);
    if (rssi < 0 || ber < 0) continue;
    // Values in the gaps, such as rssi 32 to 98, mark the line as unreadable, and the search goes
    // on to the next one.
    if (!(rssi <= 31 || rssi == 99) || !(ber <= 7 || ber == 99)) continue;
    out.read = true;
    out.rssi = static_cast<unsigned>(rssi);
    out.ber = static_cast<unsigned>(ber);
    return out;
  }
  return out;
}

// The caller must keep 99 out: it would come out as a plausible-looking 85.
int SignalDbm(unsigned rssi) { return -113 + 2 * static_cast<int>(rssi); }

SignalQuality QualityOf(unsigned rssi) {
  if (rssi <= 1) return SignalQuality::kNone;
  if (rssi <= 9) return SignalQuality::kWeak;
  if (rssi <= 14) return SignalQuality::kFair;
  if (rssi <= 19) return SignalQuality::kGood;
  if (rssi <= 31) return SignalQuality::kExcellent;
  return SignalQuality::kUnknown;
}

// Repeats QualityOf's limits in dBm (rssi 9 is -95, 14 is -85, 19 is -75, 20 is -73), so the two
// must change together.
const char kSignalScale[] =
    "no signal up to -111 dBm, weak up to -95 dBm, fair up to -85 dBm, "
    "good up to -75 dBm, excellent from -73 dBm";

Registration RegistrationOf(int stat) {
  switch (stat) {
    case 0: return Registration::kNotRegistered;
    case 1: return Registration::kHome;
    case 2: return Registration::kSearching;
    case 3: return Registration::kDenied;
    case 5: return Registration::kRoaming;
    default: return Registration::kUnknown;
  }
}

RegistrationReading ReadRegistration(const Lines& lines) {
  RegistrationReading out;
  if (IsErrorCode(FinalOf(lines))) return out;
  // Kept apart so that an unsolicited report arriving after the answer cannot replace it; within
  // each form the last line wins.
  int answer = -1, unsolicited = -1;
  for (const std::string& line : BeforeFinal(lines)) {
    if (!StartsWithNoCase(line, "+CREG:")) continue;
    const Lines f = Fields(line.substr(6));
    // <n>,<stat>...: the second field is a plain number. <stat>,"lac","ci"
    // and <stat> alone are the unsolicited forms.
    const bool second_plain =
        f.size() >= 2 && !f[1].empty() && f[1].front() != '"' && Number(f[1]) >= 0;
    // "+CREG: 0,5" gives answer 5. In +CREG: 5,"00A1","1B2C" the second field is quoted, so the 5
    // in front is the status and counts as unsolicited.
    const long stat = Number(second_plain ? f[1] : f[0]);
    if (stat < 0 || stat > 99) continue;
    (second_plain ? answer : unsolicited) = static_cast<int>(stat);
  }
  out.stat = answer >= 0 ? answer : unsolicited;
  out.registration = RegistrationOf(out.stat);
  return out;
}

long ReadRate(const Lines& lines) {
  if (IsErrorCode(FinalOf(lines))) return -1;
  for (const std::string& line : InformationLines(lines, "AT+IPR?")) {
    const long n = Number(WithoutPrefix(line, {"+IPR:", "IPR:"}));
    // 0 must pass, since it is a real setting; only -1 means the line held no number.
    if (n >= 0) return n;
  }
  return -1;
}

int ReadS0(const Lines& lines) {
  if (IsErrorCode(FinalOf(lines))) return -1;
  for (const std::string& line : InformationLines(lines, "ATS0?")) {
    const std::size_t colon = line.find(':');
    const long n =
        Number(colon == std::string::npos ? line : line.substr(colon + 1));
    // The lower bound also turns away Number's -1, so a line without a number is passed over.
    if (n >= 0 && n <= 255) return static_cast<int>(n);
  }
  return -1;
}

}  // namespace velmo::config::check

/*
 * Turns the lines of AT&V and of the read-back queries into a list of settings, each matched
 * against its wanted value. ReadProfileView walks the AT&V lines; Tokens cuts each line and Item
 * reads a token as a name and a value, so active and stored settings end up in separate lists.
 * MakePlan then pairs an in-use value with a stored one for each setting and hands both to Judge.
 * An empty string stands for unread along this whole path, and Judge counts it as a difference.
 */
#include "config/profile/plan.h"

#include <cctype>

#include "config/at_lines.h"

namespace velmo::config::profile {

namespace {

// Works character by character, so the result has the input's length and an index found in it fits
// the original text too; Item relies on that for its colon. The cast keeps toupper defined for
// bytes above 0x7f where char is signed.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Empty text is not a number, which is how Item turns away a letter with nothing after it.
bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The last digit stays even when it is zero: "001" gives "1" and "000" gives "0", so a zero
// register is not mistaken for an unread one.
std::string NoLeadingZeros(const std::string& digits) {
  std::size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return digits.substr(i);
}

// "E1", "&D2", "&D:2", "S0:001", "S00:001", "S0=1", "+IPR:9600" as a name
// and a value; false for anything else (Q0 is read too, and left unused).
bool Item(const std::string& token, ProfileView::Item* item) {
  const std::string t = Upper(token);
  if (t.size() >= 2 && t[0] == '+') {
    const std::size_t colon = t.find(':');
    // A name with nothing after its colon carries no value, so it is left out and the setting
    // stays unread.
    if (colon == std::string::npos || colon + 1 >= t.size()) return false;
    item->name = t.substr(0, colon);
    // Cut from the token as it came, not from the upper-case copy, so the value keeps its case.
    item->value = token.substr(colon + 1);
    return true;
  }
  std::size_t i = t[0] == '&' ? 1 : 0;
  const std::size_t letters = i;
  while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
  if (i == letters || i - letters > 1) return false;  // one letter, after & or not
  std::string name = t.substr(0, i);
  std::string rest = t.substr(i);
  if (name == "S") {
    // A register: its number, then its value after ':' or '='.
    const std::size_t sep = rest.find_first_of(":=");
    if (sep == std::string::npos || !AllDigits(rest.substr(0, sep))) return false;
    // "S00:001" and "S0:001" both get the name "S0" here, the one MakePlan looks up.
    name += NoLeadingZeros(rest.substr(0, sep));
    rest = rest.substr(sep + 1);
  } else if (!rest.empty() && rest[0] == ':') {
    rest = rest.substr(1);
  }
  if (!AllDigits(rest)) return false;
  item->name = name;
  item->value = NoLeadingZeros(rest);
  return true;
}

// The tokens of a line: pieces between spaces, tabs and ';', a name that
// ends in ':' joined with the value after it ("+IPR: 9600").
std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == ';') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // A piece is never empty, so back() is valid. A trailing colon on the last piece has nothing
    // to join and goes through alone.
    if (pieces[i].back() == ':' && i + 1 < pieces.size()) {
      tokens.push_back(pieces[i] + pieces[i + 1]);
      ++i;
    } else {
      tokens.push_back(pieces[i]);
    }
  }
  return tokens;
}

// The first match wins when a name occurs twice. The pointer leads into items, so it holds only
// while that vector is alive and unchanged.
const std::string* Find(const std::vector<ProfileView::Item>& items, const std::string& name) {
  for (const ProfileView::Item& i : items)
    if (i.name == name) return &i.value;
  return nullptr;
}

// The value's own form for comparing: spaces out, and numbers without
// leading zeros field by field ("007,0,1" is "7,0,1").
std::string Canonical(const std::string& value) {
  std::string out, field;
  // The added comma makes the loop flush the last field like the others; the size check below
  // keeps that comma out of the result.
  const std::string text = WithoutSpaces(value) + ",";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ',') {
      field += text[i];
      continue;
    }
    out += AllDigits(field) ? NoLeadingZeros(field) : field;
    if (i + 1 < text.size()) out += ',';
    field.clear();
  }
  return out;
}

struct Reading {
  std::string active;  // empty: unread
  std::string stored;  // empty: unread
};

// Both sides must be read and equal to the wanted value in canonical form. For S0 wanted "1",
// active "1" and stored "0" give the current text "1, stored 0"; with active "0" the text is just
// "0", as the stored value is named only when the active one is right.
PlanEntry Judge(const std::string& setting, const Reading& r, const std::string& wanted) {
  PlanEntry e;
  e.setting = setting;
  e.wanted = wanted;
  e.current = r.active.empty() ? kUnread : r.active;
  const bool active_ok = !r.active.empty() && Canonical(r.active) == Canonical(wanted);
  const bool stored_ok = !r.stored.empty() && Canonical(r.stored) == Canonical(wanted);
  e.as_wanted = active_ok && stored_ok;
  if (active_ok && !stored_ok) e.current += ", stored " + (r.stored.empty() ? kUnread : r.stored);
  return e;
}

std::string ValueOf(const std::vector<ProfileView::Item>& items, const std::string& name) {
  const std::string* v = Find(items, name);
  return v ? *v : std::string();
}

// The answer's value after "+CBST:", from its information lines.
std::string QueryValue(const std::vector<std::string>& lines, const std::string& key) {
  const std::string prefix = Upper(key) + ":";
  for (const std::string& line : lines) {
    const std::string trimmed = WithoutSpaces(line);
    // A line with the prefix and nothing after it is passed over. Otherwise the value comes back
    // without spaces: "+CBST: 71, 0, 1" gives "71,0,1".
    if (Upper(trimmed).rfind(prefix, 0) == 0 && trimmed.size() > prefix.size())
      return trimmed.substr(prefix.size());
  }
  return {};
}

// A vendor's answer: the line that shows it, else the first line that is
// neither the echo, a final code nor an unsolicited one.
std::string QueryLine(const std::vector<std::string>& lines, const AddedSetting& s) {
  std::string first;
  // The loop goes on after a first candidate is found, because the expected line may still follow
  // it.
  for (const std::string& line : lines) {
    if (AnswerShows(line, s.expect)) return s.expect;
    if (first.empty() && !WithoutSpaces(line).empty() && !IsFinalResult(line.c_str()) &&
        !IsUnsolicited(line.c_str()) && Upper(WithoutSpaces(line)) != Upper(WithoutSpaces(s.query)))
      first = line;
  }
  return first;
}

// Both forms are needed: a token finds the answer among other settings on one line, while a whole
// line finds it when spaces inside the value would split it into several tokens.
bool StoredShows(const ProfileView& view, const std::string& expect) {
  for (const std::string& line : view.stored_lines)
    if (AnswerShows(line, expect)) return true;
  for (const std::string& token : view.stored_tokens)
    if (AnswerShows(token, expect)) return true;
  return false;
}

// Unread stays empty, so that Judge reports it as unread and not as "on".
std::string EchoWord(const std::string& value) {
  return value.empty() ? std::string() : value == "0" ? "off" : "on";
}

}  // namespace

ProfileView ReadProfileView(const std::vector<std::string>& lines) {
  ProfileView view;
  enum { kNoHeader, kActive, kStored, kOther } section = kNoHeader;
  // A copy, since a header line is cut down to its settings below.
  for (std::string line : lines) {
    const std::string upper = Upper(line);
    if (upper.find("PROFILE") != std::string::npos) {
      if (upper.find("ACTIVE") != std::string::npos) {
        // The section lasts until the next header. Only the first stored profile is taken; a later
        // one falls to kOther, and its settings are dropped.
        section = kActive;
      } else if (upper.find("STORED") != std::string::npos && !view.has_stored) {
        section = kStored;
        view.has_stored = true;
      } else {
        section = kOther;
      }
      // Some firmware puts the settings on the header's own line, after
      // its colon.
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos || WithoutSpaces(line.substr(colon + 1)).empty()) continue;
      line = line.substr(colon + 1);
    }
    if (IsFinalResult(line.c_str())) continue;
    for (const std::string& token : Tokens(line)) {
      // Kept before Item decides, so that StoredShows also sees tokens that do not parse as a name
      // and value.
      if (section == kStored) view.stored_tokens.push_back(token);
      ProfileView::Item item;
      if (!Item(token, &item)) continue;
      if (section == kActive || section == kNoHeader) view.active.push_back(item);
      if (section == kStored) view.stored.push_back(item);
    }
    if (section == kStored) view.stored_lines.push_back(line);
  }
  return view;
}

// The entries come in a fixed order, rate, echo, &D, &S and S0, then the added settings in their
// own order. The stored side comes from AT&V alone.
Plan MakePlan(const PlanReadings& readings, DWORD target_rate,
              const std::vector<AddedSetting>& settings) {
  const ProfileView view = ReadProfileView(readings.profile_lines);
  Plan plan;
  // The direct query goes first and AT&V's active section fills in when it is -1. Zero is a real
  // reading: a rate of 0 is shown as "0 -> 9600".
  Reading rate{readings.rate >= 0 ? std::to_string(readings.rate) : ValueOf(view.active, "+IPR"),
               ValueOf(view.stored, "+IPR")};
  plan.entries.push_back(Judge("rate", rate, std::to_string(target_rate)));
  plan.entries.push_back(
      Judge("echo", {EchoWord(ValueOf(view.active, "E")), EchoWord(ValueOf(view.stored, "E"))},
            "off"));
  plan.entries.push_back(Judge("&D", {ValueOf(view.active, "&D"), ValueOf(view.stored, "&D")}, "0"));
  plan.entries.push_back(Judge("&S", {ValueOf(view.active, "&S"), ValueOf(view.stored, "&S")}, "0"));
  Reading s0{readings.s0 >= 0 ? std::to_string(readings.s0) : ValueOf(view.active, "S0"),
             ValueOf(view.stored, "S0")};
  plan.entries.push_back(Judge("S0", s0, "1"));
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const AddedSetting& s = settings[i];
    // No static for "none": its guarded construction would bring the
    // exception runtime into the Windows console.
    const std::vector<std::string> none;
    // Answers are matched to settings by index; a setting beyond the end of the list gets no lines
    // and so reads as unread.
    const std::vector<std::string>& answer =
        i < readings.added_answers.size() ? readings.added_answers[i] : none;
    Reading r;
    if (!s.profile_key.empty()) {
      r.active = QueryValue(answer, s.profile_key);
      // Item stores names in upper case, so the key has to be raised to match.
      r.stored = ValueOf(view.stored, Upper(s.profile_key));
    } else {
      r.active = QueryLine(answer, s);
      r.stored = StoredShows(view, s.expect) ? s.expect : std::string();
      // QueryLine returns the expect text when the answer shows it; the plan compares and prints
      // the wanted form.
      if (r.active == s.expect) r.active = s.wanted;
    }
    plan.entries.push_back(Judge(s.name, r, s.wanted));
  }
  for (const PlanEntry& e : plan.entries) plan.changed = plan.changed || !e.as_wanted;
  return plan;
}

std::string PlanLine(const PlanEntry& entry) {
  return entry.setting + ": " +
         (entry.as_wanted ? std::string("as wanted") : entry.current + " -> " + entry.wanted);
}

}  // namespace velmo::config::profile

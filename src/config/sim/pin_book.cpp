/*
 * Turns the text of a PIN file into one PIN for every card or a list of ICCID and PIN pairs, and
 * looks up the PIN for a card. Parse fills a local PinSource and moves it to the caller after the
 * whole text has passed, so a bad line leaves *out as it was. Storing and looking up both go
 * through NormalIccid, so a padded and an unpadded ICCID compare equal.
 */
#include "config/sim/pin_book.h"

#include <cstring>
#include <utility>

namespace velmo::config::sim {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string LineError(std::size_t line, const char* what) {
  return "line " + std::to_string(line) + ": " + what;
}

}  // namespace

bool NormalIccid(const std::string& text, std::string* out) {
  // The padding goes before the length is checked: 18 digits and three F are 21 characters, yet
  // pass as 18 digits.
  std::string digits = text;
  while (!digits.empty() && (digits.back() == 'F' || digits.back() == 'f')) digits.pop_back();
  if (digits.size() < 18 || digits.size() > 20) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  *out = std::move(digits);
  return true;
}

PinSource PinSource::One(Pin pin) {
  PinSource s;
  s.single_ = std::make_unique<Pin>(std::move(pin));
  return s;
}

bool PinSource::Parse(const char* text, std::size_t length, PinSource* out,
                      std::string* error) {
  PinSource s;
  std::size_t line = 0;
  std::size_t i = 0;
  // A file saved by a Windows editor may begin with UTF-8's byte order mark.
  if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) i = 3;
  while (i < length) {
    ++line;
    std::size_t end = i;
    while (end < length && text[end] != '\n') ++end;
    // The words of the line, as offsets: at most three are looked at.
    std::size_t word[3][2];
    std::size_t words = 0;
    std::size_t j = i;
    while (j < end) {
      while (j < end && Blank(text[j])) ++j;
      if (j == end || text[j] == '#') break;  // a comment to the line's end
      const std::size_t start = j;
      while (j < end && !Blank(text[j])) ++j;
      // Further words are counted though not stored, so the check for more than two still sees
      // them.
      if (words < 3) {
        word[words][0] = start;
        word[words][1] = j - start;
      }
      ++words;
    }
    const std::size_t next = end < length ? end + 1 : end;
    if (words == 0) {
      i = next;
      continue;
    }
    if (words > 2) {
      *error = LineError(line, "more than an ICCID and a PIN");
      return false;
    }
    const std::size_t pin_word = words == 2 ? 1 : 0;
    Pin pin;
    if (!pin.Set(text + word[pin_word][0], word[pin_word][1])) {
      *error = LineError(line, "the PIN is not 4 to 8 digits");
      return false;
    }
    if (words == 1) {
      // The two forms may not mix: For answers from single_ first, so a lone PIN would hide every
      // card in the list.
      if (s.single_ || !s.cards_.empty()) {
        *error = LineError(line, s.single_ ? "a second PIN without an ICCID"
                                           : "a PIN without an ICCID among lines of ICCID and PIN");
        return false;
      }
      s.single_ = std::make_unique<Pin>(std::move(pin));
    } else {
      if (s.single_) {
        *error = LineError(line, "an ICCID and PIN after a PIN without an ICCID");
        return false;
      }
      std::string iccid;
      if (!NormalIccid(std::string(text + word[0][0], word[0][1]), &iccid)) {
        *error = LineError(line, "the ICCID is not 18 to 20 digits");
        return false;
      }
      for (const Card& c : s.cards_)
        if (c.iccid == iccid) {
          *error = LineError(line, "this ICCID is given twice");
          return false;
        }
      s.cards_.push_back(Card{std::move(iccid), std::move(pin)});
    }
    i = next;
  }
  if (s.Empty()) {
    *error = "no PIN in it";
    return false;
  }
  *out = std::move(s);
  return true;
}

const Pin* PinSource::For(const std::string& iccid) const {
  // This comes before the ICCID is checked, so a single PIN is found even when the ICCID is empty
  // or unreadable. The PIN stays owned by this PinSource.
  if (single_) return single_.get();
  std::string normal;
  if (!NormalIccid(iccid, &normal)) return nullptr;
  for (const Card& c : cards_)
    if (c.iccid == normal) return &c.pin;
  return nullptr;
}

}  // namespace velmo::config::sim

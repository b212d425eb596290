// PinSource::Parse on arbitrary PIN file text, against a plain model of the
// file's format written apart from the parser: lines split at LF, a word
// that begins with '#' ends the line, words split at blanks (space, tab,
// CR). The two must agree on whether the text is taken, on the line a
// refusal names, and on which PIN each card gets.
//
// Besides: an error text never holds anything of the file but its line
// number (a line may be a PIN), and a PIN never comes back for a card the
// file does not name.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/sim/pin_book.h"
#include "fuzz_check.h"

namespace {

using velmo::config::sim::PinSource;

struct Model {
  bool ok = false;
  std::size_t error_line = 0;  // 0: the whole text (no PIN in it)
  std::string single;          // the one PIN for every card
  std::vector<std::pair<std::string, std::string>> cards;  // ICCID, PIN
};

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool PinWord(const std::string& s) { return s.size() >= 4 && s.size() <= 8 && AllDigits(s); }

// The ICCID as the card's answers are compared with it: F padding dropped.
bool IccidWord(std::string s, std::string* out) {
  while (!s.empty() && (s.back() == 'F' || s.back() == 'f')) s.pop_back();
  if (s.size() < 18 || s.size() > 20 || !AllDigits(s)) return false;
  *out = s;
  return true;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      continue;
    }
    if (c == '#' && word.empty()) return words;  // a comment from here on
    word += c;
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

Model Expected(std::string text) {
  Model m;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t lf = text.find('\n', from);
    const std::size_t end = lf == std::string::npos ? text.size() : lf;
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  bool have_single = false;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::vector<std::string> w = Words(lines[n]);
    if (w.empty()) continue;
    m.error_line = n + 1;
    if (w.size() > 2 || !PinWord(w.back())) return m;
    if (w.size() == 1) {
      if (have_single || !m.cards.empty()) return m;
      have_single = true;
      m.single = w[0];
      continue;
    }
    std::string iccid;
    if (have_single || !IccidWord(w[0], &iccid)) return m;
    for (const auto& card : m.cards)
      if (card.first == iccid) return m;
    m.cards.emplace_back(iccid, w[1]);
  }
  m.error_line = 0;
  m.ok = have_single || !m.cards.empty();
  return m;
}

bool Equals(const velmo::config::sim::Pin* pin, const std::string& digits) {
  return pin != nullptr && pin->Equals(digits.data(), digits.size());
}

// "line N: " and words of the parser's own; nothing else: letters, blanks,
// commas and the bounds it names ("4 to 8 digits", "18 to 20 digits").
bool PlainError(const std::string& error, std::size_t line) {
  if (line == 0) return error == "no PIN in it";
  const std::string head = "line " + std::to_string(line) + ": ";
  if (error.compare(0, head.size(), head) != 0 || error.size() == head.size()) return false;
  std::string number;
  for (std::size_t i = head.size(); i <= error.size(); ++i) {
    const char c = i < error.size() ? error[i] : ' ';
    if (c >= '0' && c <= '9') {
      number += c;
      continue;
    }
    if (!number.empty() && number != "4" && number != "8" && number != "18" && number != "20")
      return false;
    number.clear();
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || c == ','))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const Model want = Expected(std::string(text, size));

  PinSource source;
  std::string error;
  const bool ok = PinSource::Parse(text, size, &source, &error);
  FUZZ_CHECK(ok == want.ok);
  if (!ok) {
    FUZZ_CHECK(PlainError(error, want.error_line));
    FUZZ_CHECK(source.Empty());  // a refused text leaves nothing behind
    return 0;
  }
  FUZZ_CHECK(!source.Empty());
  FUZZ_CHECK(source.ByCard() == want.single.empty());
  if (!want.single.empty()) {
    // One PIN for every card, whatever names it.
    FUZZ_CHECK(Equals(source.For(""), want.single));
    FUZZ_CHECK(Equals(source.For("89490200001122334455"), want.single));
    return 0;
  }
  FUZZ_CHECK(source.Cards() == want.cards.size());
  for (const auto& card : want.cards) {
    FUZZ_CHECK(Equals(source.For(card.first), card.second));
    // As a modem may give it: with its F padding.
    if (card.first.size() < 20) FUZZ_CHECK(Equals(source.For(card.first + "F"), card.second));
    // A card the file does not name gets no PIN.
    std::string other = card.first;
    other.back() = other.back() == '9' ? '0' : static_cast<char>(other.back() + 1);
    bool named = false;
    for (const auto& c : want.cards) named = named || c.first == other;
    if (!named) FUZZ_CHECK(source.For(other) == nullptr);
  }
  FUZZ_CHECK(source.For("") == nullptr);
  FUZZ_CHECK(source.For("not an ICCID") == nullptr);
  return 0;
}

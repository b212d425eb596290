/*
 * Parses one line of JSON text into a nlohmann json value, strictly and without recursion. Read
 * walks the text once with a single position, at_, shared by the helpers: each takes the bytes it
 * recognises and leaves at_ behind them. Containers still being filled wait on an explicit stack,
 * while slot points to the place the next value goes. The first error ends the reading with false,
 * and the caller's value may then be partly filled.
 */
#include "cli/json_line.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace velmo::cli {

using nlohmann::json;

namespace {

class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  bool Read(json* root) {
    // A byte order mark only as the first bytes.
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) at_ = 3;
    // Not recursive: a report line nested a million deep is read as the
    // library reads it, without using up the stack.
    std::vector<json*> open;
    // For {"a":[1]} slot is first the root, then the member a, then the array's first element. The
    // closing brackets empty the stack again, and the end of the text is checked.
    json* slot = root;
    for (;;) {
      SkipSpace();
      // A value into *slot.
      if (Peek() == '{' || Peek() == '[') {
        const bool object = Next() == '{';
        *slot = object ? json::object() : json::array();
        SkipSpace();
        // An empty container is finished here and never goes on the stack; otherwise Element would
        // already have added a null to it.
        if (Peek() == (object ? '}' : ']')) {
          ++at_;
        } else {
          // The stack holds pointers into the tree. They stay valid because only the innermost
          // container grows: an array that moves its elements while growing moves finished values,
          // not a container still on the stack.
          open.push_back(slot);
          slot = object ? Key(slot) : Element(slot);
          if (slot == nullptr) return false;
          continue;
        }
      } else if (!Scalar(slot)) {
        return false;
      }
      // After a value: the next member or element, or the end of one or
      // more containers.
      for (;;) {
        SkipSpace();
        // The library takes a NUL byte where a token would begin for the
        // end of its input.
        if (open.empty()) return at_ == text_.size() || text_[at_] == '\0';
        json* container = open.back();
        const char c = Next();
        if (c == ',') {
          // A comma commits to another value, so a trailing one is refused: [1,] finds a bracket
          // where a value must begin, and an object finds no opening quote.
          slot = container->is_object() ? Key(container) : Element(container);
          if (slot == nullptr) return false;
          break;
        }
        if (c != (container->is_object() ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

 private:
  // The byte comes back as 0 to 255, so the lead bytes of UTF-8 compare as positive numbers, and
  // -1 for the end cannot be mistaken for a byte.
  int Peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }
  // At the end this gives a NUL and does not advance. No caller expects a NUL, so text cut short
  // fails the comparison that follows.
  char Next() { return at_ < text_.size() ? text_[at_++] : '\0'; }

  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  json* Element(json* array) {
    array->push_back(json());
    return &array->back();
  }

  // "key" : — the slot of its value. A key given twice keeps its place
  // and takes the later value.
  json* Key(json* object) {
    SkipSpace();
    std::string key;
    if (Next() != '"' || !String(&key)) return nullptr;
    SkipSpace();
    if (Next() != ':') return nullptr;
    json& slot = (*object)[key];
    slot = json();
    return &slot;
  }

  bool Literal(const char* word) {
    for (const char* p = word; *p != '\0'; ++p)
      if (Next() != *p) return false;
    return true;
  }

  bool Scalar(json* slot) {
    const int c = Peek();
    if (c == '"') {
      ++at_;
      std::string s;
      if (!String(&s)) return false;
      *slot = std::move(s);
      return true;
    }
    // The comma expression stores the value only after the whole word has matched, and then yields
    // true.
    if (c == 't') return Literal("true") && (*slot = true, true);
    if (c == 'f') return Literal("false") && (*slot = false, true);
    if (c == 'n') return Literal("null") && (*slot = nullptr, true);
    if (c == '-' || (c >= '0' && c <= '9')) return Number(slot);
    return false;
  }

  bool Digit() const { return Peek() >= '0' && Peek() <= '9'; }

  bool Number(json* slot) {
    const std::size_t start = at_;
    const bool negative = Peek() == '-';
    if (negative) ++at_;
    // Nothing but a fraction or an exponent may follow a leading zero. For 01 the number ends
    // after the 0, and Read then refuses the 1 as neither a separator nor the end.
    if (Peek() == '0') {
      ++at_;
    } else if (Digit()) {
      while (Digit()) ++at_;
    } else {
      return false;
    }
    bool integral = true;
    if (Peek() == '.') {
      integral = false;
      ++at_;
      if (!Digit()) return false;
      while (Digit()) ++at_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      integral = false;
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!Digit()) return false;
      while (Digit()) ++at_;
    }
    const std::string token = text_.substr(start, at_ - start);
    char* end = nullptr;
    // An integer as the library keeps it: signed when negative, unsigned
    // otherwise, a floating-point number when it does not fit either.
    if (integral) {
      // strtoll and strtoull report overflow through errno and do not clear it on success, so a
      // stale value would look like an overflow.
      errno = 0;
      if (negative) {
        const long long n = std::strtoll(token.c_str(), &end, 10);
        if (errno == 0 && end == token.c_str() + token.size()) {
          *slot = static_cast<std::int64_t>(n);
          return true;
        }
      } else {
        const unsigned long long n = std::strtoull(token.c_str(), &end, 10);
        if (errno == 0 && end == token.c_str() + token.size()) {
          *slot = static_cast<std::uint64_t>(n);
          return true;
        }
      }
    }
    // Reached by fractions, exponents and integers too large for 64 bits: 18446744073709551616 is
    // one above the unsigned range and becomes a double. A number beyond the range of double, such
    // as 1e999, comes back infinite and is refused.
    const double d = std::strtod(token.c_str(), &end);
    if (!std::isfinite(d)) return false;
    *slot = d;
    return true;
  }

  // Exactly four hex digits in either case, or -1 at the first byte that is not one. The result is
  // at most 0xFFFF, so -1 is free to mean failure.
  int Hex4() {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = Peek();
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return -1;
      ++at_;
      v = v * 16 + d;
    }
    return v;
  }

  // Appends a code point in one to four bytes, six bits in each byte after the first. U+00E9
  // becomes C3 A9. String refuses lone surrogates before calling this.
  static void PutUtf8(std::string* s, unsigned long cp) {
    if (cp < 0x80) {
      *s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *s += static_cast<char>(0xC0 | (cp >> 6));
      *s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *s += static_cast<char>(0xE0 | (cp >> 12));
      *s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *s += static_cast<char>(0xF0 | (cp >> 18));
      *s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // A byte in [lo, hi], taken.
  bool Within(int lo, int hi, std::string* s) {
    const int c = Peek();
    if (c < lo || c > hi) return false;
    *s += static_cast<char>(c);
    ++at_;
    return true;
  }

  // The rest of a string after its opening quote: escapes decoded, the
  // text well-formed UTF-8 with no control character in it.
  bool String(std::string* s) {
    for (;;) {
      // The end of the text before the closing quote is an error, as is a raw control character; a
      // line feed or tab inside a string has to be escaped.
      const int c = Peek();
      if (c < 0) return false;
      ++at_;
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        const int e = Peek();
        ++at_;
        switch (e) {
          case '"': *s += '"'; break;
          case '\\': *s += '\\'; break;
          case '/': *s += '/'; break;
          case 'b': *s += '\b'; break;
          case 'f': *s += '\f'; break;
          case 'n': *s += '\n'; break;
          case 'r': *s += '\r'; break;
          case 't': *s += '\t'; break;
          case 'u': {
            const int high = Hex4();
            if (high < 0) return false;
            unsigned long cp = static_cast<unsigned long>(high);
            // Code points above U+FFFF are written as two escapes, a high and a low surrogate, ten
            // bits from each. D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. Either half
            // alone is refused, and so is a bad second escape, since the -1 from Hex4 is below
            // 0xDC00.
            if (high >= 0xD800 && high <= 0xDBFF) {
              if (Next() != '\\' || Next() != 'u') return false;
              const int low = Hex4();
              if (low < 0xDC00 || low > 0xDFFF) return false;
              cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<unsigned long>(low - 0xDC00);
            } else if (high >= 0xDC00 && high <= 0xDFFF) {
              return false;
            }
            PutUtf8(s, cp);
            break;
          }
          default:
            return false;
        }
        continue;
      }
      if (c < 0x80) {
        *s += static_cast<char>(c);
        continue;
      }
      // The well-formed sequences of RFC 3629.
      *s += static_cast<char>(c);
      // The lead byte sets how many bytes follow and narrows the range of the first of them: after
      // E0 and F0 it keeps out overlong forms, after ED the surrogates, and after F4 anything
      // above U+10FFFF. Within appends as it checks, so a refused string may leave some bytes
      // behind in s.
      bool ok;
      if (c >= 0xC2 && c <= 0xDF) ok = Within(0x80, 0xBF, s);
      else if (c == 0xE0) ok = Within(0xA0, 0xBF, s) && Within(0x80, 0xBF, s);
      else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        ok = Within(0x80, 0xBF, s) && Within(0x80, 0xBF, s);
      else if (c == 0xED) ok = Within(0x80, 0x9F, s) && Within(0x80, 0xBF, s);
      else if (c == 0xF0) ok = Within(0x90, 0xBF, s) && Within(0x80, 0xBF, s) && Within(0x80, 0xBF, s);
      else if (c >= 0xF1 && c <= 0xF3)
        ok = Within(0x80, 0xBF, s) && Within(0x80, 0xBF, s) && Within(0x80, 0xBF, s);
      else if (c == 0xF4) ok = Within(0x80, 0x8F, s) && Within(0x80, 0xBF, s) && Within(0x80, 0xBF, s);
      else ok = false;
      if (!ok) return false;
    }
  }

  // A reference, not a copy: the text must outlive the Reader. The position is not reset, so a
  // Reader serves for one reading.
  const std::string& text_;
  std::size_t at_ = 0;
};

}  // namespace

bool ReadJsonLine(const std::string& text, json* value) {
  return Reader(text).Read(value);
}

}  // namespace velmo::cli

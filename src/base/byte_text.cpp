/*
 * Turns raw bytes into text that can be shown on one line. Both public functions hand whatever
 * they will not show as it is to one escaper, so their notation is the same for ASCII. They part
 * above 0x7F: one escapes byte by byte, the other first asks a strict UTF-8 decoder whether a
 * whole character starts there.
 */
#include "base/byte_text.h"

#include <cstdio>

namespace velmo::base {

namespace {

void AppendEscaped(unsigned char c, std::string* out) {
  if (c == '\r') {
    *out += "[CR]";
  } else if (c == '\n') {
    *out += "[LF]";
  } else {
    char hex[8];
    // A byte gives four characters, such as "[1B]", so with its NUL it fits the eight-byte buffer.
    std::snprintf(hex, sizeof hex, "[%02X]", c);
    *out += hex;
  }
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `s[i]` whose code point
// is at least U+00A0, or 0.
std::size_t PrintableSequence(const std::string& s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = at(i);
  std::size_t n;
  unsigned long cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  // i + n may equal the size: the sequence then ends exactly where the text does.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if (!IsContinuation(at(i + k))) return 0;
    cp = (cp << 6) | (at(i + k) & 0x3F);
  }
  // Indexed by n: the smallest code point that needs n bytes. E0 80 AF decodes to 0x2F, below
  // 0x800, and is refused.
  const unsigned long lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < lowest[n] || cp > 0x10FFFF) return 0;     // overlong, or beyond Unicode
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;        // a surrogate half
  if (cp < 0xA0) return 0;                           // a C1 control
  return n;
}

}  // namespace

std::string VisibleBytes(const void* data, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char c = bytes[i];
    if (c < 0x20 || c > 0x7E) {
      AppendEscaped(c, &out);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string EscapedText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t n = c >= 0x80 ? PrintableSequence(text, i) : 0;
    if (n > 0) {
      out.append(text, i, n);
      i += n;
    } else {
      AppendEscaped(c, &out);
      // Moves on by one byte, not by the length the lead byte promised, so the next byte is judged
      // afresh: E2 82 "x" gives "[E2][82]x".
      ++i;
    }
  }
  return out;
}

}  // namespace velmo::base

/*
 * Renders raw bytes as printable ASCII: CR and LF become [CR] and [LF], other bytes outside
 * 0x20..0x7E two upper-case hex digits in brackets, so 0x1B gives [1B].
 */
#include "serial/byte_text.h"

#include <cstdio>

std::string VisibleBytes(const void* data, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char c = bytes[i];
    if (c == '\r') {
      out += "[CR]";
    } else if (c == '\n') {
      out += "[LF]";
    } else if (c < 0x20 || c > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "[%02X]", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

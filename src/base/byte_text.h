// Bytes and outside text as they are shown to the engineer.
#pragma once

#include <cstddef>
#include <string>

namespace velmo::base {

// Line bytes as transcripts show them: CR and LF by name, any other byte
// that is not printable ASCII in hex ([1B]), everything else as it is.
std::string VisibleBytes(const void* data, std::size_t count);
inline std::string VisibleBytes(const std::string& bytes) {
  return VisibleBytes(bytes.data(), bytes.size());
}

// Text that did not come from our own texts (a modem's answer, a sysfs
// attribute, a process name), made safe for a terminal: the control bytes
// (C0, DEL) are written as the transcript writes them ([CR], [LF], [1B]),
// and so are the bytes of C1 controls (U+0080..U+009F, which some
// terminals obey as ESC sequences) and every byte that is not part of a
// well-formed UTF-8 sequence. Printable ASCII and well-formed UTF-8 above
// the controls (a Cyrillic manufacturer name) are kept as they are. The
// result never holds a byte below 0x20, nor 0x7F.
std::string EscapedText(const std::string& text);

}  // namespace velmo::base

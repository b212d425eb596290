// Byte-by-byte framing of one modem response line (CR LF, text, CR LF).
//
// The framer knows nothing of handles or clocks: the read loop asks it which
// time-out applies to the next byte, reads that byte and feeds it. Keeping the
// two apart lets the framing be tested and fuzzed on plain byte streams.
#pragma once

#include <cstddef>

#include "serial/win_types.h"

class CResponseFramer {
 public:
  static constexpr DWORD kMaxLineChars = 255;
  // Once the line start has been seen, every further byte must come within this.
  static constexpr DWORD kByteTimeoutMs = 1000;
  // Bytes that may pass without being stored (noise before the line start,
  // spaces and blank-line CR/LF before the text). A modem that answers sends
  // its echo and a blank line or two; a stream that never frames a line is
  // given up after this many so that the caller is not held forever.
  static constexpr DWORD kMaxSkippedBytes = 1024;

  enum class Result { kMore, kDone, kGiveUp };

  // buffer may be null: the line is then counted and nothing is stored.
  explicit CResponseFramer(char* buffer) : m_pBuffer(buffer) {}

  // Time-out for the next byte: the caller's until the line start, 1000 ms after.
  DWORD NextTimeout(DWORD caller_timeout) const {
    return m_phase == Phase::kLineStart ? caller_timeout : kByteTimeoutMs;
  }

  Result Feed(unsigned char byte);

  // Characters stored so far (the line's length once Feed said kDone).
  DWORD Count() const { return m_nCount; }
  bool SeenLineStart() const { return m_phase != Phase::kLineStart; }

 private:
  enum class Phase { kLineStart, kSpaces, kCollect, kFinal };

  Result Skip();

  char* m_pBuffer;
  Phase m_phase = Phase::kLineStart;
  bool m_bPrevCR = false;
  DWORD m_nCount = 0;
  DWORD m_nSkipped = 0;
};

#include "serial/response_framer.h"

namespace {
constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kSpace = 0x20;
}  // namespace

CResponseFramer::Result CResponseFramer::Skip() {
  return ++m_nSkipped > kMaxSkippedBytes ? Result::kGiveUp : Result::kMore;
}

CResponseFramer::Result CResponseFramer::Feed(unsigned char byte) {
  switch (m_phase) {
    case Phase::kLineStart: {
      // Everything up to and including the first CR LF pair is skipped: the
      // echo of the command, the tail of an earlier line, noise.
      const bool line_start = m_bPrevCR && byte == kLF;
      m_bPrevCR = byte == kCR;
      if (line_start) {
        m_phase = Phase::kSpaces;
        return Result::kMore;
      }
      return Skip();
    }
    case Phase::kSpaces:
      if (byte == kSpace) return Skip();
      m_phase = Phase::kCollect;
      [[fallthrough]];
    case Phase::kCollect:
      if (byte == kCR) {
        if (m_nCount == 0) return Skip();  // blank line before the text
        m_phase = Phase::kFinal;           // the framing's LF follows
        return Result::kMore;
      }
      if (byte == kLF) return Skip();
      if (m_pBuffer) m_pBuffer[m_nCount] = static_cast<char>(byte);
      if (++m_nCount == kMaxLineChars) m_phase = Phase::kFinal;
      return Result::kMore;
    case Phase::kFinal:
      // The LF after the CR, or the 256th character of an over-long line:
      // consumed unexamined.
      if (m_pBuffer) m_pBuffer[m_nCount] = '\0';
      return Result::kDone;
  }
  return Result::kGiveUp;
}

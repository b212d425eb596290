#include "config/check/answer_lines.h"

#include <algorithm>

#include "serial/response_framer.h"

namespace velmo::config::check {

bool CAnswerLineSplitter::Feed(unsigned char byte) {
  if (byte == '\r' || byte == '\n') {
    m_complete = !m_line.empty();
    return m_complete;
  }
  // A NUL is no text: modems that pad their output send them between lines.
  if (byte == '\0') return false;
  m_line += static_cast<char>(byte);
  m_complete = m_line.size() == kMaxLineChars;
  return m_complete;
}

std::string CAnswerLineSplitter::Take() {
  std::string out;
  if (m_complete) out.swap(m_line);
  m_complete = false;
  return out;
}

std::vector<std::string> SplitAnswerLines(const std::string& bytes) {
  std::vector<std::string> out;
  CAnswerLineSplitter splitter;
  for (unsigned char c : bytes)
    if (splitter.Feed(c)) out.push_back(splitter.Take());
  return out;
}

bool ReadAnswerLine(CComPort& port, DWORD timeout_ms, std::uint64_t deadline,
                    std::string& line) {
  line.clear();
  if (port.m_hPort == INVALID_HANDLE_VALUE) return false;
  ISerialOps& ops = port.Ops();
  CAnswerLineSplitter splitter;
  for (;;) {
    const std::uint64_t now = ops.NowMs();
    if (now >= deadline) return false;
    const DWORD per_byte =
        splitter.InLine() ? CResponseFramer::kByteTimeoutMs : timeout_ms;
    const DWORD wait =
        static_cast<DWORD>(std::min<std::uint64_t>(per_byte, deadline - now));
    unsigned char byte = 0;
    if (!port.ReadTimed(port.m_hPort, &byte, 1, port.m_ov, wait)) return false;
    if (splitter.Feed(byte)) {
      line = splitter.Take();
      return true;
    }
  }
}

}  // namespace velmo::config::check

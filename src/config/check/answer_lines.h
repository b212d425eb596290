// The lines of a multi-line answer, framed by the readers themselves.
//
// The run's ReadResponse frames a line as CR LF, text, CR LF, and skips
// whatever lies before the next CR LF: that is right for the one-line
// answers the run waits for, but a modem that separates the lines of a
// longer answer (AT&V, +CSQ then OK) by a single CR LF loses every second
// line to it. Here a line ends at CR LF, single or doubled, and at a lone
// CR or LF; empty pieces between them are no lines. Every reader of the
// answers to queries reads them so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/com_port.h"

namespace velmo::config::check {

// Bytes in, lines out, one byte at a time.
class CAnswerLineSplitter {
 public:
  // The longest line kept; a longer one is cut into lines of this length.
  static constexpr std::size_t kMaxLineChars = 255;

  // True when `byte` completed a line, which Take() then hands out.
  bool Feed(unsigned char byte);
  std::string Take();
  // Whether text of a line that has not ended yet has come.
  bool InLine() const { return !m_line.empty(); }

 private:
  std::string m_line;
  bool m_complete = false;
};

// The complete lines in `bytes`; a piece without its CR or LF at the end is
// left out.
std::vector<std::string> SplitAnswerLines(const std::string& bytes);

// Reads the next line of an answer from the port: the first byte of its
// text within timeout_ms (each framing byte before it too), every further
// byte within CResponseFramer's byte time-out, all of it by `deadline` (on
// the operations' clock). False when no complete line came.
bool ReadAnswerLine(CComPort& port, DWORD timeout_ms, std::uint64_t deadline,
                    std::string& line);

}  // namespace velmo::config::check

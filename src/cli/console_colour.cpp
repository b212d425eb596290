#include "cli/console_colour.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "config/texts.h"

namespace velmo::cli {

namespace {

const char kGreen[] = "\x1b[32m";
const char kYellow[] = "\x1b[33m";
const char kRed[] = "\x1b[31m";
const char kReset[] = "\x1b[0m";

std::string Paint(const char* colour, const std::string& text) {
  return colour + text + kReset;
}

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A verdict word's colour; null for one that is none of them.
const char* ColourOf(const std::string& word) {
  if (word == "configured" || word == "kept" || word == "ready") return kGreen;
  if (word == "configured, advisory" || word == "advisory" || word == "interrupted" ||
      word == "unknown")
    return kYellow;
  if (word == "failed" || word == "not kept") return kRed;
  return nullptr;
}

// "7 configured, 1 failed, 0 not kept": each count's words in their
// colour where the count is not 0.
std::string PaintTally(const std::string& line, std::size_t from) {
  std::string out = line.substr(0, from);
  std::size_t at = from;
  while (at < line.size()) {
    std::size_t end = line.find(", ", at);
    if (end == std::string::npos) end = line.size();
    const std::string part = line.substr(at, end - at);
    const std::size_t space = part.find(' ');
    const char* colour = space == std::string::npos ? nullptr : ColourOf(part.substr(space + 1));
    out += colour && part.compare(0, 2, "0 ") != 0 ? Paint(colour, part) : part;
    if (end < line.size()) out += ", ";
    at = end + 2;
  }
  return out;
}

// Where a tally starts in the line ("3 modems: " or "-- "), or npos.
std::size_t TallyStart(const std::string& line) {
  std::size_t at = 0;
  if (StartsWith(line, "-- ")) {
    at = 3;
  } else {
    const std::size_t colon = line.find(" modems: ");
    const std::size_t one = line.find(" modem: ");
    at = colon != std::string::npos ? colon + 9 : one != std::string::npos ? one + 8 : 0;
    if (at == 0) return std::string::npos;
  }
  std::size_t digits = at;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == at || line.compare(digits, 12, " configured,") != 0) return std::string::npos;
  return line.find(" failed", digits) == std::string::npos ? std::string::npos : at;
}

std::string PaintLine(const std::string& line) {
  // A block's head, "== PORT: configured ==": whole.
  if (StartsWith(line, "== ") && EndsWith(line, " ==")) {
    const std::size_t colon = line.rfind(": ");
    if (colon != std::string::npos) {
      const char* colour = ColourOf(line.substr(colon + 2, line.size() - colon - 5));
      if (colour) return Paint(colour, line);
    }
  }
  const std::string error = std::string("[") + config::kErrorCaption + "]";
  const std::string advisory = std::string("[") + config::kAdvisoryCaption + "]";
  if (StartsWith(line, error)) return Paint(kRed, error) + line.substr(error.size());
  if (StartsWith(line, advisory)) return Paint(kYellow, advisory) + line.substr(advisory.size());
  if (line == config::kSuccess) return Paint(kGreen, line);
  // The check's verdict and the verification's.
  if (StartsWith(line, "verdict: "))
    return Paint(line == "verdict: ready to be called" ? kGreen : kYellow, line);
  if (StartsWith(line, "profile: ")) {
    const std::string rest = line.substr(9);
    const char* colour = StartsWith(rest, "kept") ? kGreen
                         : StartsWith(rest, "not kept") ? kRed
                                                        : kYellow;
    return Paint(colour, line);
  }
  const std::size_t tally = TallyStart(line);
  if (tally != std::string::npos) return PaintTally(line, tally);
  // A row of the summary: its result, between the columns' gaps.
  for (const char* word : {"  configured, advisory  ", "  configured  ", "  failed  ",
                           "  interrupted  "}) {
    const std::size_t at = line.find(word);
    if (at == std::string::npos || StartsWith(line, "port ")) continue;
    const std::string bare = std::string(word).substr(2, std::strlen(word) - 4);
    return line.substr(0, at + 2) + Paint(ColourOf(bare), bare) +
           line.substr(at + 2 + bare.size());
  }
  return line;
}

std::string PaintOut(const std::string& text) { return PaintVerdicts(text); }

}  // namespace

bool ColourWanted(ColourChoice choice, bool terminal, const char* term, const char* no_color,
                  bool windows) {
  switch (choice) {
    case ColourChoice::kAlways: return true;
    case ColourChoice::kNever: return false;
    case ColourChoice::kAuto: break;
  }
  if (windows || !terminal) return false;
  if (no_color != nullptr && *no_color != '\0') return false;
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

std::string PaintVerdicts(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    const bool whole = end != std::string::npos;
    if (!whole) end = text.size();
    out += PaintLine(text.substr(at, end - at));
    if (whole) out += '\n';
    at = end + 1;
  }
  return out;
}

namespace {

bool IsTerminal(int fd) {
#ifdef _WIN32
  return ::_isatty(fd) != 0;
#else
  return ::isatty(fd) == 1;
#endif
}

}  // namespace

void UseConsoleColour(ColourChoice choice, bool stdout_too) {
#ifdef _WIN32
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  const char* term = std::getenv("TERM");
  const char* no_color = std::getenv("NO_COLOR");
  for (ConsoleStream stream : {ConsoleStream::kOut, ConsoleStream::kErr}) {
    if (stream == ConsoleStream::kOut && !stdout_too) continue;
    const bool terminal = IsTerminal(stream == ConsoleStream::kOut ? 1 : 2);
    if (ColourWanted(choice, terminal, term, no_color, kWindows))
      SetConsolePainter(stream, PaintOut);
  }
}

void RingBell(bool failed) {
  const char* bell = failed ? "\a\a" : "\a";
  if (IsTerminal(2))
    WriteConsoleText(ConsoleStream::kErr, bell);
  else if (IsTerminal(1))
    WriteConsoleText(ConsoleStream::kOut, bell);
}

}  // namespace velmo::cli

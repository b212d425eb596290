// UTF-8 text to stdout or stderr, shown correctly on a Windows console too.
#pragma once

#include <string>

namespace velmo::cli {

enum class ConsoleStream { kOut, kErr };

// Writes the text at once (no buffering across calls). On a Windows console
// the text is converted to UTF-16 and written as such, whatever the
// console's code page; redirected output stays UTF-8 bytes.
// Returns false when the text could not be written whole (a closed pipe, a
// full disk); the first such failure is kept for OutputError.
// On Linux a terminal or pipe that takes nothing (stopped with Ctrl+S, a
// pipe nobody reads) is waited for as long as no signal has come; once one
// has (see interrupt.h), for a fraction of a second at most, after which
// the text and every later one that cannot be taken at once are dropped, so
// that the run still ends and cleans up.
bool WriteConsoleText(ConsoleStream stream, const std::string& utf8);

// From now on each text for the stream passes through painter before it
// is written (the console's colour); null: none, the default.
void SetConsolePainter(ConsoleStream stream, std::string (*painter)(const std::string&));

// Why output failed ("No space left on device"), empty while it has not.
std::string OutputError();

}  // namespace velmo::cli

// What the console's output streams are, for how the many-port modes show
// their progress: whether the live status board may move the cursor on
// stderr, how wide it may be, and whether stdout and stderr end on one
// screen (or in one file), where a block's heading is needed once.
#pragma once

#include <cstddef>

namespace velmo::cli {

struct ConsoleScreen {
  bool cursor_control = false;  // stderr is a terminal that takes escape sequences
  std::size_t width = 80;       // its columns
  bool shared = false;          // stdout and stderr are the same terminal or file
};

// Whether a terminal of this TERM takes cursor control: not when TERM is
// unset, empty or "dumb" (an editor's shell buffer, a serial console).
bool TermTakesCursorControl(const char* term);

// This process's stdout and stderr, as they are now.
ConsoleScreen LookAtConsole();

}  // namespace velmo::cli

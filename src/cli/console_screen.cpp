/*
 * Finds out how stdout and stderr are connected: whether both end in the same place, how wide the
 * terminal is and whether it takes cursor control. LookAtConsole has one version for Windows and
 * one for other systems, and a width that cannot be read leaves the ConsoleScreen default in
 * place.
 */
#include "cli/console_screen.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmo::cli {

bool TermTakesCursorControl(const char* term) {
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

#ifdef _WIN32

namespace {

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  // GetConsoleMode fails on files and pipes, so its success marks a console.
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  return GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace

ConsoleScreen LookAtConsole() {
  ConsoleScreen screen;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  // The console window shows both; the board is kept to Linux terminals,
  // since a Windows console takes escape sequences only when asked to.
  const bool err_console = IsConsole(err);
  screen.shared = (err_console && IsConsole(out)) || out == err || SameFile(out, err);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (err_console && GetConsoleScreenBufferInfo(err, &info) && info.dwSize.X > 0)
    screen.width = static_cast<std::size_t>(info.dwSize.X);
  return screen;
}

#else

ConsoleScreen LookAtConsole() {
  ConsoleScreen screen;
  const bool err_terminal = ::isatty(STDERR_FILENO) == 1;
  screen.cursor_control = err_terminal && TermTakesCursorControl(std::getenv("TERM"));
  struct stat out {}, err {};
  // Device and inode together identify a file, so this holds for one shared terminal as well as
  // for "2>&1" into a file or pipe.
  screen.shared = ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
                  out.st_dev == err.st_dev && out.st_ino == err.st_ino;
  winsize size{};
  // A terminal may report 0 columns, which would be useless as a width.
  if (err_terminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    screen.width = size.ws_col;
  return screen;
}

#endif

}  // namespace velmo::cli

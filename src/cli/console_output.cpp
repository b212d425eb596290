#include "cli/console_output.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#endif

#ifdef _WIN32

void WriteConsoleText(ConsoleStream stream, const std::string& utf8) {
  if (utf8.empty()) return;
  const HANDLE handle = ::GetStdHandle(
      stream == ConsoleStream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
  const int size = static_cast<int>(utf8.size());
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    const int wide_size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (wide_size > 0) {
      std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, &wide[0], wide_size);
      DWORD written = 0;
      ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()),
                      &written, nullptr);
      return;
    }
  }
  // A pipe or a file: the bytes as they are.
  DWORD written = 0;
  ::WriteFile(handle, utf8.data(), static_cast<DWORD>(size), &written, nullptr);
}

#else

void WriteConsoleText(ConsoleStream stream, const std::string& utf8) {
  std::FILE* file = stream == ConsoleStream::kOut ? stdout : stderr;
  std::fwrite(utf8.data(), 1, utf8.size(), file);
  std::fflush(file);
}

#endif

#include "cli/console_output.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace velmo::cli {

namespace {
std::string g_error;
std::string (*g_painter[2])(const std::string&) = {nullptr, nullptr};

// The text as it goes out: painted where a painter is set for the stream.
std::string Shown(ConsoleStream stream, const std::string& text) {
  const auto painter = g_painter[stream == ConsoleStream::kOut ? 0 : 1];
  return painter ? painter(text) : text;
}

bool Failed(const std::string& why) {
  if (g_error.empty()) g_error = why.empty() ? "write failed" : why;
  return false;
}
}  // namespace

std::string OutputError() { return g_error; }

void SetConsolePainter(ConsoleStream stream, std::string (*painter)(const std::string&)) {
  g_painter[stream == ConsoleStream::kOut ? 0 : 1] = painter;
}

#ifdef _WIN32

bool WriteConsoleText(ConsoleStream stream, const std::string& text) {
  if (text.empty()) return true;
  const std::string utf8 = Shown(stream, text);
  const HANDLE handle = ::GetStdHandle(
      stream == ConsoleStream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return true;
  const int size = static_cast<int>(utf8.size());
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    const int wide_size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (wide_size > 0) {
      // A vector, not a std::wstring: the wide string class of libstdc++
      // comes whole, some 35 KB of the program, for this one buffer.
      std::vector<wchar_t> wide(static_cast<std::size_t>(wide_size));
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), wide_size);
      DWORD written = 0;
      if (!::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()),
                           &written, nullptr))
        return Failed("console write failed");
      return true;
    }
  }
  // A pipe or a file: the bytes as they are.
  DWORD written = 0;
  if (!::WriteFile(handle, utf8.data(), static_cast<DWORD>(size), &written,
                   nullptr) ||
      written != static_cast<DWORD>(size))
    return Failed("error " + std::to_string(::GetLastError()));
  return true;
}

#else

bool WriteConsoleText(ConsoleStream stream, const std::string& text) {
  const std::string utf8 = Shown(stream, text);
  std::FILE* file = stream == ConsoleStream::kOut ? stdout : stderr;
  errno = 0;
  const bool ok = std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size() &&
                  std::fflush(file) == 0;
  if (ok) return true;
  const std::string why = errno ? std::strerror(errno) : "";
  std::clearerr(file);
  return Failed(why);
}

#endif

}  // namespace velmo::cli

// snprintf and swprintf of both Windows programs on the system's msvcrt,
// beside src/runtime/no_throw_runtime.cpp.
#include <cstdarg>
#include <cstddef>

#include "runtime/msvcrt_printf.h"

// snprintf and swprintf land here (the C++ headers ask for mingwex's C99
// printf family). The programs format integers, strings and a few seconds
// with %g and %.1f, which the system's msvcrt formats as C99 does, so the
// library's own printf engine with its floating-point conversions stays out.
extern "C" int __mingw_vsnprintf(char* buf, std::size_t n, const char* format,
                                 va_list args) {
  return MsvcrtVsnprintf(buf, n, format, args);
}
extern "C" int __mingw_vsnwprintf(wchar_t* buf, std::size_t n,
                                  const wchar_t* format, va_list args) {
  return MsvcrtVsnwprintf(buf, n, format, args);
}

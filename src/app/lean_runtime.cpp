// The dialog's runtime pieces beside those of src/runtime/no_throw_runtime.cpp
// (operator new, the library's throw helpers, the exception entries, all
// ending the process: nothing here throws).
#include <cstdarg>
#include <cstddef>

#include "runtime/msvcrt_printf.h"

// snprintf and swprintf land here (the C++ headers ask for mingwex's C99
// printf family). The program formats only integers and strings, so the
// system's msvcrt does, and the library's own printf engine with its
// floating-point conversions stays out.
extern "C" int __mingw_vsnprintf(char* buf, std::size_t n, const char* format,
                                 va_list args) {
  return MsvcrtVsnprintf(buf, n, format, args);
}
extern "C" int __mingw_vsnwprintf(wchar_t* buf, std::size_t n,
                                  const wchar_t* format, va_list args) {
  return MsvcrtVsnwprintf(buf, n, format, args);
}

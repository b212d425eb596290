// vsnprintf and vswprintf with C99 results on msvcrt's engine: the output is
// always terminated (when there is room for anything at all) and the result
// is the full length of the text, also when it was cut. For integers and
// strings only, which msvcrt formats as C99 does; no floating point.
#ifndef VELMO_RUNTIME_MSVCRT_PRINTF_H
#define VELMO_RUNTIME_MSVCRT_PRINTF_H

#include <cstdarg>
#include <cstddef>

int MsvcrtVsnprintf(char* buf, std::size_t n, const char* format, va_list args);
int MsvcrtVsnwprintf(wchar_t* buf, std::size_t n, const wchar_t* format, va_list args);

#endif

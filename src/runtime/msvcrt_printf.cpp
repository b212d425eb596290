#include "runtime/msvcrt_printf.h"

#include <cstdio>
#include <cwchar>

// msvcrt's _vsnprintf fills the whole buffer and returns -1 when the text is
// longer, and leaves it unterminated when the text fits exactly; the count
// functions give the length that C99 returns.
int MsvcrtVsnprintf(char* buf, std::size_t n, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int length = n ? _vsnprintf(buf, n, format, args) : -1;
  if (length < 0 || static_cast<std::size_t>(length) >= n) {
    if (n) buf[n - 1] = '\0';
    length = _vscprintf(format, again);
  }
  va_end(again);
  return length;
}

int MsvcrtVsnwprintf(wchar_t* buf, std::size_t n, const wchar_t* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int length = n ? _vsnwprintf(buf, n, format, args) : -1;
  if (length < 0 || static_cast<std::size_t>(length) >= n) {
    if (n) buf[n - 1] = L'\0';
    length = _vscwprintf(format, again);
  }
  va_end(again);
  return length;
}

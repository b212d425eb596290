/*
 * Each conversion calls the system twice, first to measure and then to fill a string of exactly
 * that size, while resource text is copied straight from the module.
 */
#include "ui/framework/text.h"

namespace fw {

std::wstring Widen(const std::string& utf8) {
  // The converter treats a length of 0 as an error, so empty text returns early.
  if (utf8.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
  // The explicit input length leaves the NUL uncounted: the two bytes of "é" give n = 1.
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                        &out[0], n);
  return out;
}

std::string Narrow(const std::wstring& utf16) {
  if (utf16.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(),
                                      static_cast<int>(utf16.size()), nullptr,
                                      0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                        &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring LoadResString(HINSTANCE module, UINT id) {
  // With a zero buffer size LoadStringW hands out the resource's own
  // read-only text, which is not NUL-terminated.
  const wchar_t* text = nullptr;
  // The buffer argument is really the address of the pointer, which receives the text's location;
  // n is its length.
  const int n = ::LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  return n > 0 && text ? std::wstring(text, static_cast<size_t>(n))
                       : std::wstring();
}

}  // namespace fw

/*
 * Decodes the resource's bytes into records by moving one offset through them. Each read is
 * preceded by a check of the bytes left, and the first failed check ends the parse. Records gather
 * in a local vector that reaches the caller only once the end mark is found, so no partial list
 * escapes.
 */
#include "ui/framework/dlg_init.h"

#include <cstdio>

namespace fw {

namespace {

std::uint32_t Read(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool Fail(std::string* error, std::size_t offset, const char* what) {
  char text[128];
  std::snprintf(text, sizeof text, "dialog init data, offset %u: %s",
                static_cast<unsigned>(offset), what);
  *error = text;
  return false;
}

}  // namespace

bool ParseDlgInit(const unsigned char* data, std::size_t size,
                  std::vector<DlgInitRecord>* records, std::string* error) {
  records->clear();
  std::vector<DlgInitRecord> out;
  std::size_t at = 0;
  for (;;) {
    // The offset never passes size, so this unsigned subtraction cannot wrap.
    if (size - at < 2) return Fail(error, at, "no end mark");
    const auto control = static_cast<std::uint16_t>(Read(data + at, 2));
    if (control == 0) break;
    if (size - at < 8) return Fail(error, at, "record header cut short");
    const auto message = static_cast<std::uint16_t>(Read(data + at + 2, 2));
    const std::uint32_t length = Read(data + at + 4, 4);
    if (message != kDlgInitListAdd && message != kDlgInitComboAdd)
      return Fail(error, at, "message is neither list nor combo add-string");
    at += 8;
    // Compared with the bytes left, because at + length could overflow.
    if (length > size - at) return Fail(error, at, "text runs past the end");
    const char* text = reinterpret_cast<const char*>(data + at);
    std::size_t n = 0;
    while (n < length && text[n] != '\0') ++n;
    // Also rejects a length of 0.
    if (n == length) return Fail(error, at, "text has no terminating NUL");
    out.push_back({control, message, std::string(text, n)});
    // Advances by the declared length, so bytes after the first NUL are skipped.
    at += length;
  }
  *records = std::move(out);
  return true;
}

}  // namespace fw

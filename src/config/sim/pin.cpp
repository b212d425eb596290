/*
 * Keeps a PIN's digits in a fixed array with a length, and zeroes the whole array whenever they
 * are dropped. Set and move assignment clear the target before filling it, so no older digit stays
 * behind a shorter PIN, and a refused Set leaves it empty. The array has no terminator, so
 * WriteCommand and Equals go by length_.
 */
#include "config/sim/pin.h"

#include <cstring>

namespace velmo::config::sim {

void Wipe(void* p, std::size_t n) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = 0;
}

Pin::Pin(Pin&& other) noexcept { *this = std::move(other); }

Pin& Pin::operator=(Pin&& other) noexcept {
  if (this == &other) return *this;
  Clear();
  std::memcpy(digits_, other.digits_, sizeof digits_);
  length_ = other.length_;
  other.Clear();
  return *this;
}

void Pin::Clear() {
  Wipe(digits_, sizeof digits_);
  length_ = 0;
}

bool Pin::Set(const char* text, std::size_t length) {
  Clear();
  if (length < kMinDigits || length > kMaxDigits) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  std::memcpy(digits_, text, length);
  length_ = length;
  return true;
}

bool Pin::WriteCommand(const char* prefix, const char* suffix, char* out,
                       std::size_t capacity) const {
  const std::size_t a = std::strlen(prefix), b = std::strlen(suffix);
  // The 1 is for the NUL: AT+CPIN=" (9), four digits and the closing quote need 15 bytes. Nothing
  // is written on refusal.
  if (a + length_ + b + 1 > capacity) return false;
  std::memcpy(out, prefix, a);
  std::memcpy(out + a, digits_, length_);
  std::memcpy(out + a + length_, suffix, b);
  out[a + length_ + b] = '\0';
  return true;
}

bool Pin::Equals(const char* text, std::size_t length) const {
  return length == length_ && std::memcmp(text, digits_, length) == 0;
}

}  // namespace velmo::config::sim

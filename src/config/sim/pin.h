// A SIM card's PIN as a value of its own. The digits live in a small fixed
// buffer that is overwritten when the value ends or is moved from, and they
// are never turned into a std::string: a string's buffer is copied by every
// concatenation and freed without being wiped. The only ways out are the
// mask ("****") and WriteCommand, which builds a command into a buffer of
// the caller's that is wiped in turn (SecretBuffer).
#pragma once

#include <cstddef>
#include <string>

namespace velmo::config::sim {

// Overwrites n bytes at p in a way the compiler may not leave out.
void Wipe(void* p, std::size_t n);

class Pin {
 public:
  static constexpr std::size_t kMinDigits = 4;
  static constexpr std::size_t kMaxDigits = 8;

  Pin() = default;
  ~Pin() { Clear(); }
  Pin(Pin&& other) noexcept;
  Pin& operator=(Pin&& other) noexcept;
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;

  // 4 to 8 decimal digits, nothing else; false (and *this empty) otherwise.
  bool Set(const char* text, std::size_t length);
  bool Empty() const { return length_ == 0; }
  void Clear();

  // What any text shows in its place.
  static const char* Masked() { return "****"; }

  // prefix, the digits, suffix into out (of capacity bytes, NUL ended);
  // false when it does not fit. The secret part of a command such as
  // AT+CPIN="...".
  bool WriteCommand(const char* prefix, const char* suffix, char* out,
                    std::size_t capacity) const;

  // Whether the digits are these (no copy made).
  bool Equals(const char* text, std::size_t length) const;

 private:
  char digits_[kMaxDigits] = {};
  std::size_t length_ = 0;
};

// A buffer for a command that carries a PIN, wiped when it ends.
template <std::size_t N>
struct SecretBuffer {
  char text[N] = {};
  ~SecretBuffer() { Wipe(text, N); }
};

}  // namespace velmo::config::sim

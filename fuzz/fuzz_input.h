// Reads a fuzz input front to back as small fields. Past the end every field
// reads as zero, so any input, even an empty one, decodes to something.
// Reading in order keeps hand-written corpus files easy to lay out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CFuzzInput {
 public:
  CFuzzInput(const std::uint8_t* data, std::size_t size)
      : m_data(data), m_size(size) {}

  bool Empty() const { return m_pos >= m_size; }

  std::uint8_t Byte() { return Empty() ? 0 : m_data[m_pos++]; }

  std::uint16_t U16() {  // little-endian
    const std::uint16_t lo = Byte();
    return static_cast<std::uint16_t>(lo | Byte() << 8);
  }

  std::string Bytes(std::size_t count) {
    std::string out;
    while (count-- > 0 && !Empty()) out += static_cast<char>(Byte());
    return out;
  }

  // A gap in ms: codes 0..127 give that many ms exactly, so that short gaps
  // and zero are reachable; 128..255 give steps of 50 ms up to 6350, past
  // every time-out of the exchange (1000 lies on a step: code 148).
  static std::uint64_t GapMs(std::uint8_t code) {
    return code < 128 ? code : (code - 128u) * 50u;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

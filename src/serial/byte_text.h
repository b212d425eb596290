// Line bytes as transcripts show them: CR and LF by name, any other byte
// that is not printable ASCII in hex ([1B]), everything else as it is.
#pragma once

#include <cstddef>
#include <string>

std::string VisibleBytes(const void* data, std::size_t count);
inline std::string VisibleBytes(const std::string& bytes) {
  return VisibleBytes(bytes.data(), bytes.size());
}

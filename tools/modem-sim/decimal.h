// Strict decimal numbers for options and the state file.
#pragma once

#include <cstdlib>
#include <string>

namespace velmo::sim {

// A whole decimal number of digits only, no greater than max.
inline bool ParseDecimal(const std::string& text, unsigned long max,
                         unsigned long* value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *value = std::strtoul(text.c_str(), nullptr, 10);
  return *value <= max;
}

}  // namespace velmo::sim

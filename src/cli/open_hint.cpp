#include "cli/open_hint.h"

#include <cstring>

std::string OpenFailureHint(const std::string& device, DWORD system_error,
                            long holder) {
  if (system_error == 0) return std::string();
  std::string line = device + ": " + std::strerror(static_cast<int>(system_error));
  if (holder > 0) line += " (held by process " + std::to_string(holder) + ")";
  return line;
}

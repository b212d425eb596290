#include "cli/shortfall_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#endif

namespace velmo::cli {

namespace {

// The reason in words, and what helps.
std::string Why(DWORD error) {
#ifdef _WIN32
  if (error == 4) return "too many open files";
  if (error == 1450) return "not enough system resources";
  return "not enough memory (system error " + std::to_string(error) + ")";
#else
  std::string why = std::strerror(static_cast<int>(error));
  if (error == EMFILE) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      why += " (this process may have " + std::to_string(limit.rlim_cur) +
             " files open at once: raise the limit with "
             "ulimit -n, or name fewer ports with --device)";
  }
  return why;
#endif
}

}  // namespace

std::string ShortfallLine(const workbench::Shortfall& shortfall) {
  if (shortfall.count == 0) return std::string();
  return "velmo-modem-config: " + std::to_string(shortfall.count) + " of " +
         std::to_string(shortfall.of) + (shortfall.of == 1 ? " port" : " ports") +
         " could not be probed: " + Why(shortfall.system_error) +
         "; the run is incomplete\n";
}

}  // namespace velmo::cli

/*
 * Words the console's message for ports that could not be probed for lack of system resources.
 * ShortfallLine gives the counts, the reason and, where it has one, a remedy; IncompleteChoiceText
 * puts a warning behind it when exactly one modem answered. An empty string means that no port was
 * missed.
 */
#include "cli/shortfall_text.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#endif

namespace velmo::cli {

std::string ShortfallLine(const workbench::Shortfall& shortfall) {
  if (shortfall.count == 0) return std::string();
  // The reason in words, and what helps.
  const char* why = "not enough memory";
  // Stays empty unless the process ran out of descriptors and its limit is a finite number that
  // can be shown.
  char advice[160] = "";
#ifdef _WIN32
  if (shortfall.system_error == 4) why = "too many open files";
  if (shortfall.system_error == 1450) why = "not enough system resources";
#else
  why = std::strerror(static_cast<int>(shortfall.system_error));
  rlimit limit{};
  if (shortfall.system_error == EMFILE && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY)
    std::snprintf(advice, sizeof advice,
                  " (this process may have %llu files open at once: raise the limit with "
                  "ulimit -n, or name fewer ports with --device)",
                  static_cast<unsigned long long>(limit.rlim_cur));
#endif
  char line[512];
  // The plural follows the total, not the count: "1 of 8 ports", but "1 of 1 port".
  std::snprintf(line, sizeof line,
                "velmo-modem-config: %lu of %lu port%s could not be probed: %s%s; the run is "
                "incomplete\n",
                static_cast<unsigned long>(shortfall.count),
                static_cast<unsigned long>(shortfall.of), shortfall.of == 1 ? "" : "s", why,
                advice);
  return line;
}

std::string IncompleteChoiceText(const workbench::PortChoice& choice, const char* not_done) {
  std::string text = ShortfallLine(choice.shortfall);
  if (choice.modems.size() == 1)
    text += "velmo-modem-config: a modem answers on " + choice.modems[0][0]->candidate.label +
            ", but it may not be the only one; nothing was " + not_done +
            ". Name the port with --device, or probe again with more files allowed\n";
  return text;
}

}  // namespace velmo::cli

// Wall time and this process's CPU time, read together.
#pragma once

#include <time.h>

// Construction reads both clocks, and WallMs() and CpuMs() each subtract that start from a fresh
// reading, so they can be called repeatedly without stopping or resetting anything.
struct Stopwatch {
  static double Seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
  }

  Stopwatch()
      : wall0(Seconds(CLOCK_MONOTONIC)),
        cpu0(Seconds(CLOCK_PROCESS_CPUTIME_ID)) {}

  double WallMs() const { return (Seconds(CLOCK_MONOTONIC) - wall0) * 1e3; }
  double CpuMs() const {
    return (Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) * 1e3;
  }

  double wall0, cpu0;
};

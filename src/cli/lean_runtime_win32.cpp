// The Windows console program's runtime pieces beside those of
// src/runtime/no_throw_runtime.cpp (operator new, the library's throw
// helpers, the exception entries, all ending the process), for size.
#include <windows.h>

#include <time.h>

#include <cerrno>
#include <cstdint>

// std::chrono's system_clock and steady_clock read the time through
// clock_gettime, which MinGW has in winpthreads; its object there sleeps
// with that library's thread code and so brings all of it. The two clocks
// the library asks for, straight from kernel32.
extern "C" int __cdecl clock_gettime(clockid_t clock, struct timespec* tp) {
  if (clock == CLOCK_REALTIME) {
    // 100 ns units since 1601; the Unix epoch is 11644473600 s later.
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    const std::int64_t t =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                  ft.dwLowDateTime) -
        116444736000000000LL;
    tp->tv_sec = static_cast<time_t>(t / 10000000);
    tp->tv_nsec = static_cast<long>(t % 10000000) * 100;
    return 0;
  }
  if (clock == CLOCK_MONOTONIC) {
    LARGE_INTEGER freq, count;
    ::QueryPerformanceFrequency(&freq);
    ::QueryPerformanceCounter(&count);
    const std::int64_t f = freq.QuadPart, c = count.QuadPart;
    tp->tv_sec = static_cast<time_t>(c / f);
    tp->tv_nsec = static_cast<long>((c % f) * 1000000000LL / f);
    return 0;
  }
  errno = EINVAL;
  return -1;
}

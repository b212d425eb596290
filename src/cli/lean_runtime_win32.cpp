// The few pieces of the C++ runtime the Windows console program takes from
// here in place of the library's own, for size. The dialog does the same in
// src/app/lean_runtime.cpp; this program differs in that it runs threads and
// keeps the C99 printf family (it prints fractions).
//
// The program's code is compiled without exceptions and nothing in it
// catches one: before, anything thrown (an allocation failure, a string
// grown past its limit, a thread that could not be started) ended the
// process as an uncaught exception, through a terminate handler that aborts.
// Here each such place aborts at once. What is left out: the exception
// objects and std::logic_error's old-ABI string code, the unwinder, and the
// winpthreads library that the unwinder and the library's clocks lock and
// sleep with, more than a third of the program.
#include <windows.h>

#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

void* operator new(std::size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  std::abort();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// What the library's templates call where they would throw.
namespace std {
void __throw_bad_exception() { std::abort(); }
void __throw_bad_alloc() { std::abort(); }
void __throw_bad_array_new_length() { std::abort(); }
void __throw_bad_cast() { std::abort(); }
void __throw_bad_typeid() { std::abort(); }
void __throw_logic_error(const char*) { std::abort(); }
void __throw_domain_error(const char*) { std::abort(); }
void __throw_invalid_argument(const char*) { std::abort(); }
void __throw_length_error(const char*) { std::abort(); }
void __throw_out_of_range(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }
void __throw_runtime_error(const char*) { std::abort(); }
void __throw_range_error(const char*) { std::abort(); }
void __throw_overflow_error(const char*) { std::abort(); }
void __throw_underflow_error(const char*) { std::abort(); }
void __throw_system_error(int) { std::abort(); }
void __throw_bad_function_call() { std::abort(); }
}  // namespace std

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

// Nothing is ever thrown, so no frame is ever unwound and no handler is
// ever entered: the entries of the exception runtime that the prebuilt
// string code names (its clean-ups and catch blocks) are never reached.
extern "C" {
int __gxx_personality_v0(...) { std::abort(); }
void _Unwind_Resume(void*) { std::abort(); }
void* __cxa_begin_catch(void*) noexcept { std::abort(); }
void __cxa_end_catch() { std::abort(); }
void __cxa_rethrow() { std::abort(); }
}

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

// The few pieces of the C++ runtime this program uses, in place of the
// library's own, which would each bring much more than the program needs.
//
// The program throws nothing and catches nothing (its own code is compiled
// without exceptions): the one thing the standard library could throw is an
// allocation or length failure of a string, and for a dialog that keeps a few
// short texts that means the process is beyond help. Ending it at once is
// what an uncaught exception would do anyway, without the unwinder, the
// exception objects, the type-name demangler of the verbose terminate handler
// and the thread library that the unwinder's locks would link.
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "app/msvcrt_printf.h"

void* operator new(std::size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  std::abort();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// What the string and container templates call where they would throw.
namespace std {
void __throw_bad_alloc() { std::abort(); }
void __throw_bad_array_new_length() { std::abort(); }
void __throw_length_error(const char*) { std::abort(); }
void __throw_logic_error(const char*) { std::abort(); }
void __throw_out_of_range(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }
void __throw_invalid_argument(const char*) { std::abort(); }
void __throw_bad_function_call() { std::abort(); }
}  // namespace std

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

// Nothing is ever thrown, so no frame is ever unwound and no handler is ever
// entered: the entries of the exception runtime that the prebuilt string code
// and the core library name (their clean-ups and catch blocks) are never
// reached.
extern "C" {
int __gxx_personality_v0(...) { std::abort(); }
void _Unwind_Resume(void*) { std::abort(); }
void* __cxa_begin_catch(void*) noexcept { std::abort(); }
void __cxa_end_catch() { std::abort(); }
void __cxa_rethrow() { std::abort(); }
}

// snprintf and swprintf land here (the C++ headers ask for mingwex's C99
// printf family). The program formats only integers and strings, so the
// system's msvcrt does, and the library's own printf engine with its
// floating-point conversions stays out.
extern "C" int __mingw_vsnprintf(char* buf, std::size_t n, const char* format,
                                 va_list args) {
  return MsvcrtVsnprintf(buf, n, format, args);
}
extern "C" int __mingw_vsnwprintf(wchar_t* buf, std::size_t n,
                                  const wchar_t* format, va_list args) {
  return MsvcrtVsnwprintf(buf, n, format, args);
}

// The pieces of the C++ runtime that a Windows program built without
// exceptions takes from here in place of the library's own, for size.
//
// The program's own code throws nothing and catches nothing. What the
// standard library would throw (an allocation failure, a string grown past
// its limit, a thread that could not be started) ended the process anyway,
// as an uncaught exception through a terminate handler that aborts; here
// each such place aborts at once. What is left out: the exception objects
// and std::logic_error's old-ABI string code, the unwinder, the type-name
// demangler of the verbose terminate handler, and the winpthreads library
// that the unwinder locks with.
#include <cstddef>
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
// library code names (its clean-ups and catch blocks) are never reached.
extern "C" {
int __gxx_personality_v0(...) { std::abort(); }
void _Unwind_Resume(void*) { std::abort(); }
void* __cxa_begin_catch(void*) noexcept { std::abort(); }
void __cxa_end_catch() { std::abort(); }
void __cxa_rethrow() { std::abort(); }
}

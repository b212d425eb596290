# What the optimised builds ship.
#
# The Linux programs are hardened as Debian hardens its own packages: the
# checked variants of the C library's string and memory functions
# (_FORTIFY_SOURCE=2, which needs optimisation), a stack protector for every
# function with an array or an address taken, relocations read-only after
# start-up with every symbol bound at once, and a position-independent
# executable. The Windows programs get none of it: MinGW's stack protector
# and checked functions come from libssp and would cost the executables
# their size.
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT VELMO_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_compile_options(-fstack-protector-strong)
  add_link_options(-Wl,-z,relro,-z,now)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

# A Release build is also small, stripped and the same bytes from any
# folder at any time.
#
# Built for size: every function and datum in its own section, so that the
# linker drops whatever nothing calls; no symbols in the executables.
# Reproducible: no build folder in the objects (__FILE__, debug info), no
# link time stamp in the PE header.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  return()
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # After CMake's -O3 of the Release flags, so this one counts.
  add_compile_options(-Os -ffunction-sections -fdata-sections
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
  add_link_options(-Wl,--gc-sections -s)
  if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
  endif()
endif()

# The Windows console program needs nothing more here: its code is built
# without exceptions and takes its runtime pieces (an aborting terminate
# handler among them) from src/cli/lean_runtime_win32.cpp in every build.

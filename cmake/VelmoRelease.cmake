# What a Release build ships: small, stripped and the same bytes from any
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

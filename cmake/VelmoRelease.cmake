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

# The console program keeps exceptions (its code may use them), but an
# uncaught one ends it without the verbose terminate handler, whose type-name
# demangler alone is a sixth of the executable. Once every target exists.
function(_velmo_release_console)
  if(WIN32 AND TARGET velmo-modem-config)
    target_link_options(velmo-modem-config PRIVATE
      "-Wl,--defsym,__ZN9__gnu_cxx27__verbose_terminate_handlerEv=_abort")
  endif()
endfunction()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _velmo_release_console)
endif()

# What the optimised builds ship.
#
# The Linux programs are hardened as Debian hardens its own packages: the
# flags are dpkg-buildflags' with every hardening feature on, handed to the
# compiler as debhelper hands them to CMake (CFLAGS and CXXFLAGS each with
# CPPFLAGS after them, LDFLAGS to every link). Two of dpkg's choices are the
# build's own instead: optimisation and debug information are the build
# type's (dpkg's -g -O2 stripped), and the path maps are the Release
# build's below, which maps the build folder as well as the source, so that
# two releases from any folders are the same bytes. The Windows programs get
# none of it: MinGW's stack protector and checked functions come from libssp
# and would cost the executables their size.
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT VELMO_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  find_program(VELMO_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT VELMO_DPKG_BUILDFLAGS)
    message(WARNING "dpkg-buildflags (dpkg-dev) not found: the programs are not hardened")
  else()
    foreach(kind CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env
                "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
                "DEB_CFLAGS_MAINT_STRIP=-g -O2" "DEB_CXXFLAGS_MAINT_STRIP=-g -O2"
                ${VELMO_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE _velmo_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status)
      if(status)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${status}")
      endif()
    endforeach()
    # The dpkg of Debian 12 knows neither protection against a stack that
    # grows into another mapping nor x86's control-flow protection; later
    # dpkg turns both on with hardening=+all, and this build does where dpkg
    # does not. Debian 12's C library is built without the latter, so its
    # start-up files carry no note of it and the linker would mark the
    # program as without it: the link sets the note instead. Every object of
    # ours has its branch targets marked and returns a shadow stack checks;
    # the start-up files' _start, _init and _fini lack the branch-target
    # instruction, which matters only where branch tracking is enforced for
    # user programs, and Linux enforces it in the kernel alone.
    include(CheckCCompilerFlag)
    if(NOT _velmo_CFLAGS MATCHES "-fstack-clash-protection")
      check_c_compiler_flag(-fstack-clash-protection VELMO_HAS_STACK_CLASH_PROTECTION)
      if(VELMO_HAS_STACK_CLASH_PROTECTION)
        string(APPEND _velmo_CFLAGS " -fstack-clash-protection")
        string(APPEND _velmo_CXXFLAGS " -fstack-clash-protection")
      endif()
    endif()
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$"
       AND NOT _velmo_CFLAGS MATCHES "-fcf-protection")
      check_c_compiler_flag(-fcf-protection VELMO_HAS_CF_PROTECTION)
      if(VELMO_HAS_CF_PROTECTION)
        string(APPEND _velmo_CFLAGS " -fcf-protection")
        string(APPEND _velmo_CXXFLAGS " -fcf-protection")
        string(APPEND _velmo_LDFLAGS " -Wl,-z,ibt,-z,shstk")
      endif()
    endif()
    string(APPEND CMAKE_C_FLAGS " ${_velmo_CFLAGS} ${_velmo_CPPFLAGS}")
    string(APPEND CMAKE_CXX_FLAGS " ${_velmo_CXXFLAGS} ${_velmo_CPPFLAGS}")
    foreach(kind EXE SHARED MODULE)
      string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${_velmo_LDFLAGS}")
    endforeach()
  endif()
  # Position-independent whatever the compiler's default (Debian's gcc makes
  # it already, so dpkg-buildflags gives no flag for it).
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

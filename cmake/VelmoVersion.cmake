# One version for everything: the project version (1.0.0.1) gives the
# version header that the console and the resources include, the form shown
# to the user (1.01) and the package version.
set(VELMO_VERSION_DISPLAY
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}${PROJECT_VERSION_TWEAK}")
set(VELMO_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmo_version.h.in
               ${VELMO_GENERATED_DIR}/velmo_version.h @ONLY)

# The dialog texts carry the shown version as part of their Russian wording;
# they must name this one.
file(STRINGS ${PROJECT_SOURCE_DIR}/res/VelmoModemConfig.rc _velmo_rc_versions
     REGEX "версия [0-9.]+")
foreach(_line ${_velmo_rc_versions})
  if(NOT _line MATCHES "версия ${VELMO_VERSION_DISPLAY}[^0-9]")
    message(FATAL_ERROR "res/VelmoModemConfig.rc shows another version than "
                        "${VELMO_VERSION_DISPLAY}: ${_line}")
  endif()
endforeach()
include_directories(${VELMO_GENERATED_DIR})

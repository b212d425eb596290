# The Debian package of the Linux build: velmo-modem-config and
# velmo-modem-sim in /usr/bin, their manual pages, the README and the
# copyright file. `cpack -G DEB` in a Release build folder makes it (see
# scripts/release.sh, which also makes the Windows archive).
if(WIN32)
  return()
endif()

# The manual pages are kept as roff in doc/man with the shown version filled
# in here, and shipped compressed as Debian wants them (gzip -n: no name and
# no time stamp inside).
find_program(VELMO_GZIP gzip)
set(_velmo_man_dir ${PROJECT_BINARY_DIR}/man)
set(_velmo_man_pages)
foreach(page velmo-modem-config.1 velmo-modem-sim.1)
  configure_file(${PROJECT_SOURCE_DIR}/doc/man/${page}.in ${_velmo_man_dir}/${page} @ONLY)
  add_custom_command(
    OUTPUT ${_velmo_man_dir}/${page}.gz
    COMMAND ${VELMO_GZIP} -9nc ${page} > ${page}.gz
    DEPENDS ${_velmo_man_dir}/${page}
    WORKING_DIRECTORY ${_velmo_man_dir}
    VERBATIM)
  list(APPEND _velmo_man_pages ${_velmo_man_dir}/${page}.gz)
endforeach()
add_custom_target(velmo_man_pages ALL DEPENDS ${_velmo_man_pages})

# `cpack` installs without building everything first: scripts/release.sh
# builds only what the package holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

function(_velmo_package)
  if(NOT TARGET velmo-modem-config OR NOT TARGET velmo-modem-sim)
    return()  # a build of other targets only, such as the fuzzers
  endif()
  install(TARGETS velmo-modem-config velmo-modem-sim
          RUNTIME DESTINATION bin
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  install(FILES ${_velmo_man_pages} DESTINATION share/man/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md
                ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
          DESTINATION share/doc/velmo-modem-config)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME velmo-modem-config)
  set(CPACK_PACKAGE_VENDOR VELMO)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "prepares a GSM modem on a serial port for a metering computer")
  set(CPACK_PACKAGE_DESCRIPTION
      "velmo-modem-config finds the GSM modem on a serial port by probing line rates and sets it up for a metering computer with a fixed AT command sequence, reporting the step that failed or success. velmo-modem-sim is a simulated GSM modem on a pseudo-terminal, to try the tool without hardware.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VELMO")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
  set(CPACK_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackConfig.cmake)
  set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _velmo_package)

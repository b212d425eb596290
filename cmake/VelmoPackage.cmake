# The Debian packages of the Linux build, one per program:
#   velmo-modem-config  the tool, its manual page, a README for the installed
#                       tool, the changelog and the copyright file; it
#                       suggests the simulator
#   velmo-modem-sim     the simulated modem and its manual page, for trying
#                       the tool and for tests
# `cpack -G DEB` in a Release build folder makes both (see scripts/release.sh,
# which also makes the Windows archive). What lintian still says of them, and
# why, is in packaging/debian/NOTES.md.
if(WIN32)
  return()
endif()

# The one maintainer: the packages' Maintainer field and the changelog's
# signature.
set(VELMO_PACKAGE_MAINTAINER "VELMO <packages@velmo.example>" CACHE STRING
    "Maintainer of the Debian packages: a name and an address")

find_program(VELMO_GZIP gzip)
set(_velmo_deb_source ${PROJECT_SOURCE_DIR}/packaging/debian)

# The changelog is kept by hand in Debian's format; its newest entry must be
# this version, or the package would describe another release than it holds.
file(STRINGS ${_velmo_deb_source}/changelog.in _velmo_changelog_head LIMIT_COUNT 1)
if(NOT _velmo_changelog_head MATCHES "^velmo-modem-config \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog.in starts with "
                      "\"${_velmo_changelog_head}\", not with an entry for ${PROJECT_VERSION}")
endif()

# `cpack` installs without building everything first: scripts/release.sh
# builds only what the packages hold.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# What the release holds besides the programs, made at build time
# (velmo_package_files): the manual pages, filled from the programs' option
# tables by velmo-option-docs and compressed as Debian wants them (gzip -n:
# no name and no time stamp inside); the changelog, compressed; the README;
# the Windows archive's readme.
function(_velmo_package_files)
  set(man_dir ${PROJECT_BINARY_DIR}/man)
  set(doc_dir ${PROJECT_BINARY_DIR}/package-doc)
  file(MAKE_DIRECTORY ${man_dir})
  set(files)
  foreach(page velmo-modem-config.1 velmo-modem-sim.1)
    add_custom_command(
      OUTPUT ${man_dir}/${page} ${man_dir}/${page}.gz
      COMMAND velmo-option-docs ${PROJECT_SOURCE_DIR}/doc/man/${page}.in ${page}
      COMMAND ${VELMO_GZIP} -9nc ${page} > ${page}.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/doc/man/${page}.in velmo-option-docs
      WORKING_DIRECTORY ${man_dir}
      VERBATIM)
    list(APPEND files ${man_dir}/${page}.gz)
  endforeach()

  configure_file(${_velmo_deb_source}/changelog.in ${doc_dir}/changelog @ONLY)
  add_custom_command(
    OUTPUT ${doc_dir}/changelog.gz
    COMMAND ${VELMO_GZIP} -9nc changelog > changelog.gz
    DEPENDS ${doc_dir}/changelog
    WORKING_DIRECTORY ${doc_dir}
    VERBATIM)
  # The installed README is the repository's without what concerns the
  # source tree (building, testing, measuring, the layout), and with the
  # programs named as they are installed.
  add_custom_command(
    OUTPUT ${doc_dir}/README.md
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/README.md
            -DOUT=${doc_dir}/README.md -P ${_velmo_deb_source}/package_readme.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${_velmo_deb_source}/package_readme.cmake
    VERBATIM)
  # The Windows archive's readme (scripts/release.sh gives it Notepad's
  # form), filled from the console's option table as the manual pages are.
  set(windows_dir ${PROJECT_BINARY_DIR}/windows)
  add_custom_command(
    OUTPUT ${windows_dir}/README.txt
    COMMAND ${CMAKE_COMMAND} -E make_directory ${windows_dir}
    COMMAND velmo-option-docs ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
            ${windows_dir}/README.txt
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt velmo-option-docs
    VERBATIM)
  add_custom_target(velmo_package_files ALL
    DEPENDS ${files} ${doc_dir}/changelog.gz ${doc_dir}/README.md ${windows_dir}/README.txt)
  set(_velmo_man_dir ${man_dir} PARENT_SCOPE)
  set(_velmo_doc_dir ${doc_dir} PARENT_SCOPE)
endfunction()

function(_velmo_package)
  if(NOT TARGET velmo-modem-config OR NOT TARGET velmo-modem-sim)
    return()  # a build of other targets only, such as the fuzzers
  endif()
  _velmo_package_files()
  # Install components and the packages they make.
  set(components tool sim)
  set(programs velmo-modem-config velmo-modem-sim)
  set(exe_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE
               GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  foreach(component program IN ZIP_LISTS components programs)
    install(TARGETS ${program} RUNTIME DESTINATION bin PERMISSIONS ${exe_mode}
            COMPONENT ${component})
    # The compiler's and the C library's version strings (.comment) serve
    # nobody at run time; strip keeps them, so they go here, after it.
    install(CODE "
      set(exe \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\${exe}\"
                      RESULT_VARIABLE status)
      if(status)
        message(FATAL_ERROR \"objcopy could not remove .comment from \${exe}\")
      endif()" COMPONENT ${component})
    install(FILES ${_velmo_man_dir}/${program}.1.gz DESTINATION share/man/man1
            COMPONENT ${component})
    install(FILES ${_velmo_deb_source}/copyright ${_velmo_doc_dir}/changelog.gz
            DESTINATION share/doc/${program} COMPONENT ${component})
  endforeach()
  install(FILES ${_velmo_doc_dir}/README.md DESTINATION share/doc/velmo-modem-config
          COMPONENT tool)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME velmo-modem-config)
  set(CPACK_PACKAGE_VENDOR VELMO)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${components})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMO_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  foreach(component program IN ZIP_LISTS components programs)
    string(TOUPPER ${component} up)
    set(CPACK_DEBIAN_${up}_PACKAGE_NAME ${program})
    # The first line is the synopsis, the rest the extended description,
    # wrapped as it is to be shown.
    file(READ ${_velmo_deb_source}/${program}.description CPACK_COMPONENT_${up}_DESCRIPTION)
  endforeach()
  set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS velmo-modem-sim)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
  set(CPACK_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackConfig.cmake)
  set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _velmo_package)

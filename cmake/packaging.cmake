# Where `cmake --install` puts things, and the packages CPack makes of that.
# Windows builds get a zip; every other build a Debian package.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME ktu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KTU developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console tool to maintain Q41 network receivers")
set(CPACK_STRIP_FILES ON)
# The same bytes from every packaging of a commit.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-time.cmake)
set(CPACK_KTU_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-reproducibly.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-reproducibly.cmake)
find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
set(CPACK_KTU_PYTHON ${Python3_EXECUTABLE})

if(WIN32)
  # ktu.exe, ktu-fleet.exe, the README and the licence at the top of the
  # zip, as a field PC takes them; the zip's SHA-256 sum in a file beside it.
  install(TARGETS ktu ktu-fleet RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ktu-${PROJECT_VERSION}-windows-x64)
  set(CPACK_PACKAGE_CHECKSUM SHA256)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
else()
  # The package's own ktu and ktu-fleet, which leave libedit and nettle to
  # their packages.
  install(TARGETS ktu_packaged ktu-fleet_packaged RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(TARGETS q41sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Debian wants manual pages and the changelog compressed, reproducibly
  # (-n: no name or time stamp inside).
  set(debian_source ${PROJECT_SOURCE_DIR}/packaging/debian)
  set(debian_build ${PROJECT_BINARY_DIR}/debian)
  configure_file(${debian_source}/changelog.in ${debian_build}/changelog @ONLY)
  set(compressed)
  foreach(source IN ITEMS ${PROJECT_SOURCE_DIR}/man/ktu.1 ${PROJECT_SOURCE_DIR}/man/q41sim.1
                          ${PROJECT_SOURCE_DIR}/man/ktu-fleet.1 ${debian_build}/changelog)
    get_filename_component(name ${source} NAME)
    set(target ${debian_build}/${name}.gz)
    add_custom_command(OUTPUT ${target}
      COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${source} ${target}
      DEPENDS ${source} VERBATIM)
    list(APPEND compressed ${target})
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${compressed})
  install(FILES ${debian_build}/ktu.1.gz ${debian_build}/q41sim.1.gz ${debian_build}/ktu-fleet.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Where bash-completion looks up a command's completion when first needed.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/ktu-fleet
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${debian_build}/changelog.gz ${debian_source}/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${debian_source}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME ${CPACK_PACKAGE_NAME})

  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE KTU_DEB_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT KTU_DEB_ARCHITECTURE)
    set(KTU_DEB_ARCHITECTURE amd64)
  endif()
  set(KTU_DEB_FILE ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${KTU_DEB_ARCHITECTURE}.deb)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME ${KTU_DEB_FILE})
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KTU_DEB_ARCHITECTURE})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # ipconfig, arp and the ARP flush after mac run ip(8).
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS iproute2)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The KTU developers <ktu@example.org>")
  # The summary above is the synopsis line; this is the extended text.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "ktu is the console tool with which a field technician maintains a Q41
network receiver on the local Ethernet segment. Over UDP it hears the
receiver's status broadcasts, shows its status, uploads application
firmware, erases the application or the configuration, starts the
application, and sets the receiver's MAC and IPv4 address.
.
ktu-fleet does the same for every receiver on the segment, from a script:
it lists them, works on those named by MAC address, and reports through
exit statuses, JSON Lines and an audit log.
.
The package also holds q41sim, a simulated receiver for training and
testing, to be run in a network namespace of its own.")
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

include(CPack)

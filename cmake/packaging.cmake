# Where `cmake --install` puts things, and the packages CPack makes of that.
# Windows builds get a zip; every other build a Debian package.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME ktu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KTU developers")
set(CPACK_STRIP_FILES ON)
# The same bytes from every packaging of a commit.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-time.cmake)
set(CPACK_KTU_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-reproducibly.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-reproducibly.cmake)
find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
set(CPACK_KTU_PYTHON ${Python3_EXECUTABLE})

# The user's guide as HTML, for both platforms, and the manual pages as
# HTML, for Windows, which has no man(1), as they read there: without what
# is so on Linux only, with Windows' own paths (scripts/man-html.sh).
function(ktu_guide_page output_dir)
  set(source ${PROJECT_SOURCE_DIR}/doc/guide.md)
  set(target ${output_dir}/guide.html)
  add_custom_command(OUTPUT ${target}
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/guide-html.sh ${source} ${target}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/doc/site-page.png ${PROJECT_SOURCE_DIR}/scripts/guide-html.sh
    VERBATIM)
  add_custom_target(guide_page ALL DEPENDS ${target})
  set(KTU_GUIDE_PAGE ${target} PARENT_SCOPE)
endfunction()

function(ktu_html_pages output_dir)
  set(pages)
  foreach(page IN ITEMS ktu ktu-fleet)
    set(source ${PROJECT_SOURCE_DIR}/man/${page}.1)
    set(target ${output_dir}/${page}.html)
    add_custom_command(OUTPUT ${target}
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/man-html.sh ${source} ${target}
      DEPENDS ${source} ${PROJECT_SOURCE_DIR}/scripts/man-html.sh VERBATIM)
    list(APPEND pages ${target})
  endforeach()
  add_custom_target(html_pages ALL DEPENDS ${pages})
  set(KTU_HTML_PAGES ${pages} PARENT_SCOPE)
endfunction()

if(WIN32)
  # ktu.exe, ktu-fleet.exe, the README and the licence at the top of the
  # zip, as a field PC takes them, the manual pages as HTML in doc/ and the
  # Wireshark dissector with a note on where it goes in wireshark/; the
  # zip's SHA-256 sum in a file beside it. The installer
  # (scripts/windows-package.sh) is made of the zip's files.
  install(TARGETS ktu ktu-fleet RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  # ktu-fleet's PowerShell completion, beside the program.
  if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/powershell/ktu-fleet.ps1)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/powershell/ktu-fleet.ps1 DESTINATION .)
  endif()
  ktu_html_pages(${PROJECT_BINARY_DIR}/doc)
  ktu_guide_page(${PROJECT_BINARY_DIR}/doc)
  install(FILES ${KTU_GUIDE_PAGE} ${KTU_HTML_PAGES} DESTINATION doc)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/q41.lua
                ${PROJECT_SOURCE_DIR}/packaging/windows/wireshark/README.txt DESTINATION wireshark)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console tool to maintain Q41 network receivers")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ktu-${PROJECT_VERSION}-windows-x64)
  set(CPACK_PACKAGE_CHECKSUM SHA256)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
else()
  # Two packages: ktu for every field PC, and q41sim, the simulated
  # receiver with its lwIP, for test benches and training rooms only.
  # The package's own ktu and ktu-fleet leave libedit and nettle to their
  # packages.
  install(TARGETS ktu_packaged ktu-fleet_packaged RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT ktu)
  ktu_guide_page(${PROJECT_BINARY_DIR}/doc)
  install(FILES README.md ${KTU_GUIDE_PAGE} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT ktu)
  install(TARGETS q41sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT q41sim)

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
  install(FILES ${debian_build}/ktu.1.gz ${debian_build}/ktu-fleet.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ktu)
  install(FILES ${debian_build}/q41sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT q41sim)
  # Where bash-completion looks up a command's completion when first needed.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/ktu-fleet
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT ktu)
  # Where Debian's zsh looks for the completions that packages bring.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/zsh/_ktu-fleet
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT ktu)
  # Where Debian's Wireshark loads Lua plugins for every user: its global
  # Lua plugins folder (tshark -G folders), under the multiarch libdir.
  if(NOT CMAKE_LIBRARY_ARCHITECTURE)
    message(FATAL_ERROR "no multiarch triplet (CMAKE_LIBRARY_ARCHITECTURE) for the dissector's folder")
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/q41.lua
          DESTINATION lib/${CMAKE_LIBRARY_ARCHITECTURE}/wireshark/plugins COMPONENT ktu)
  foreach(package IN ITEMS ktu q41sim)
    install(FILES ${debian_build}/changelog.gz ${debian_source}/copyright
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package})
  endforeach()
  install(FILES ${debian_source}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME ktu COMPONENT ktu)

  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE KTU_DEB_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT KTU_DEB_ARCHITECTURE)
    set(KTU_DEB_ARCHITECTURE amd64)
  endif()
  set(KTU_DEB_FILE ktu_${PROJECT_VERSION}_${KTU_DEB_ARCHITECTURE}.deb)
  set(KTU_Q41SIM_DEB_FILE q41sim_${PROJECT_VERSION}_${KTU_DEB_ARCHITECTURE}.deb)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ktu q41sim)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KTU_DEB_ARCHITECTURE})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The KTU developers <ktu@example.org>")
  set(CPACK_DEBIAN_PACKAGE_SOURCE ktu)

  set(CPACK_DEBIAN_KTU_PACKAGE_NAME ktu)
  set(CPACK_DEBIAN_KTU_FILE_NAME ${KTU_DEB_FILE})
  # ipconfig, arp and the ARP flush after mac run ip(8).
  set(CPACK_DEBIAN_KTU_PACKAGE_RECOMMENDS "iproute2, bash-completion")
  set(CPACK_DEBIAN_KTU_PACKAGE_SUGGESTS "wireshark, q41sim")
  # The first line is the synopsis, the rest the extended text.
  set(CPACK_DEBIAN_KTU_DESCRIPTION
      "console tool to maintain Q41 network receivers
ktu is the console tool with which a field technician maintains a Q41
network receiver on the local Ethernet segment. Over UDP it hears the
receiver's status broadcasts, shows its status, uploads application
firmware, erases the application or the configuration, starts the
application, and sets the receiver's MAC and IPv4 address.
.
ktu-fleet does the same for every receiver on the segment, from a script:
it lists them, works on those named by MAC address, and reports through
exit statuses, JSON Lines and an audit log.
.
The package also holds the bash completion of ktu-fleet and a Wireshark
dissector of the Q41 messages, which Wireshark loads for every user.")

  set(CPACK_DEBIAN_Q41SIM_PACKAGE_NAME q41sim)
  set(CPACK_DEBIAN_Q41SIM_FILE_NAME ${KTU_Q41SIM_DEB_FILE})
  set(CPACK_DEBIAN_Q41SIM_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_Q41SIM_DESCRIPTION
      "simulated Q41 network receiver, for training and testing
q41sim answers ktu and ktu-fleet as a Q41 receiver does: it broadcasts its
status, takes firmware uploads, and changes its MAC and IPv4 address when
told. It runs on the system's IP stack or on lwIP, on a TAP device.
.
It broadcasts on the network it runs in: run it in a network namespace of
its own, on a test bench or in a training room, not on a field PC.")
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

include(CPack)

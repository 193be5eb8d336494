# ktu-fleet (src/fleet/): the second front end on the engine, for many
# receivers and for scripts.
#
# CLI11 and nlohmann-json are header-only, in Debian's /usr/include. The
# Windows build must not see the rest of that folder (glibc's headers would
# shadow MinGW's), so the build tree gets a folder of its own that links to
# just their two folders, and only that goes on the include path.
set(KTU_CLI11_DIR /usr/include/CLI CACHE PATH "CLI11's headers (Debian: libcli11-dev)")
set(KTU_NLOHMANN_JSON_DIR /usr/include/nlohmann CACHE PATH
    "nlohmann-json's headers (Debian: nlohmann-json3-dev)")
set(header_only ${PROJECT_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_only})
foreach(pair IN ITEMS "CLI|${KTU_CLI11_DIR}|CLI.hpp" "nlohmann|${KTU_NLOHMANN_JSON_DIR}|json.hpp")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 folder)
  list(GET pair 2 header)
  if(NOT EXISTS ${folder}/${header})
    message(FATAL_ERROR "no ${folder}/${header}: install the package that scripts/install-deps.sh lists")
  endif()
  file(CREATE_LINK ${folder} ${header_only}/${name} SYMBOLIC)
endforeach()
# Imported, so that their headers count as the system's and raise none of
# our warnings.
add_library(Fleet::HeaderOnly INTERFACE IMPORTED)
target_include_directories(Fleet::HeaderOnly INTERFACE ${header_only})

# The version that --version shows.
configure_file(src/fleet/version.h.in ${PROJECT_BINARY_DIR}/generated/fleet/version.h @ONLY)

# SHA-256: nettle on Linux, linked in for the carried program and shared
# for the Debian package, as libedit is for ktu; BCrypt on Windows.
if(WIN32)
  set(KTU_FLEET_PLATFORM_SOURCES src/fleet/system-win32.cc src/fleet/sha256-win32.cc
                                 src/fleet/cache-folder-win32.cc src/fleet/shell-quote-win32.cc)
else()
  set(KTU_FLEET_PLATFORM_SOURCES src/fleet/system-posix.cc src/fleet/sha256-posix.cc
                                 src/fleet/cache-folder-posix.cc src/fleet/shell-quote-posix.cc)
  find_path(KTU_NETTLE_INCLUDE_DIR nettle/sha2.h REQUIRED)
  find_library(KTU_LIB_NETTLE_STATIC NAMES libnettle.a REQUIRED)
  find_library(KTU_LIB_NETTLE_SHARED NAMES nettle REQUIRED)
  add_library(Nettle::Static INTERFACE IMPORTED)
  target_link_libraries(Nettle::Static INTERFACE ${KTU_LIB_NETTLE_STATIC})
  add_library(Nettle::Shared INTERFACE IMPORTED)
  target_link_libraries(Nettle::Shared INTERFACE ${KTU_LIB_NETTLE_SHARED})
endif()

# A campaign's records, made from its events: the JSON objects and the
# words of each target's end, for every front end that renders a campaign
# (ktu-fleet, the page). It knows no command line and no terminal.
add_library(ktu_records STATIC
  src/records/address-texts.cc
  src/records/doctor-checks.cc
  src/records/json-lines.cc
  src/records/target-records.cc
)
target_link_libraries(ktu_records PUBLIC ktu_site PRIVATE Fleet::HeaderOnly ktu_warnings
                                                          ktu_hardening)

# The folders depend one way: fleet on records and site, records on site,
# site on receiver; fleet beside shell, and only its entry point uses the
# console.
add_library(ktu_fleet_core STATIC
  src/fleet/address-holders.cc
  src/fleet/audit-log.cc
  src/fleet/campaign-output.cc
  src/fleet/command-line.cc
  src/fleet/doctor.cc
  src/fleet/image.cc
  src/fleet/mac-cache.cc
  src/fleet/mac-file.cc
  src/fleet/outcome.cc
  src/fleet/program.cc
  src/fleet/progress.cc
  src/fleet/text-output.cc
  src/fleet/tracing-endpoint.cc
  ${KTU_FLEET_PLATFORM_SOURCES}
)
target_link_libraries(ktu_fleet_core PUBLIC ktu_records ktu_site ktu_engine ktu_socket ktu_console PRIVATE Fleet::HeaderOnly ktu_warnings
                                                             ktu_hardening)
if(WIN32)
  target_link_libraries(ktu_fleet_core PUBLIC bcrypt)
else()
  target_include_directories(ktu_fleet_core PRIVATE ${KTU_NETTLE_INCLUDE_DIR})
endif()

add_executable(ktu-fleet src/fleet/main.cc)
target_include_directories(ktu-fleet PRIVATE ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(ktu-fleet PRIVATE ktu_fleet_core ktu_socket ktu_console ktu_warnings
                                        ktu_hardening)
list(APPEND KTU_PROGRAMS ktu-fleet)
if(NOT WIN32)
  target_link_libraries(ktu-fleet PRIVATE Nettle::Static)
  add_executable(ktu-fleet_packaged src/fleet/main.cc)
  target_include_directories(ktu-fleet_packaged PRIVATE ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(ktu-fleet_packaged PRIVATE ktu_fleet_core ktu_socket ktu_console Nettle::Shared
                                                   ktu_warnings ktu_hardening)
  set_target_properties(ktu-fleet_packaged PROPERTIES OUTPUT_NAME ktu-fleet
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/packaged)
  list(APPEND KTU_PROGRAMS ktu-fleet_packaged)
endif()

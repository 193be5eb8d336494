# The site page (src/page/): ktu-fleet serve's HTTP front end, on the
# campaign and the listening below it.
#
# Boost.Beast and Boost.Asio are header-only, in Debian's libboost-dev. As
# for CLI11, the Windows build must not see the rest of /usr/include: the
# build tree's own folder of header-only libraries gets a link to just
# Boost's folder.
set(KTU_BOOST_DIR /usr/include/boost CACHE PATH "Boost's headers (Debian: libboost-dev)")
if(NOT EXISTS ${KTU_BOOST_DIR}/beast/http.hpp)
  message(FATAL_ERROR "no ${KTU_BOOST_DIR}/beast/http.hpp: install the package that scripts/install-deps.sh lists")
endif()
file(CREATE_LINK ${KTU_BOOST_DIR} ${PROJECT_BINARY_DIR}/header-only/boost SYMBOLIC)

if(WIN32)
  set(KTU_PAGE_PLATFORM_SOURCES src/page/random-source-win32.cc src/page/open-browser-win32.cc)
else()
  set(KTU_PAGE_PLATFORM_SOURCES src/page/random-source-posix.cc src/page/open-browser-posix.cc)
endif()

# The door and what it guards: pure, without the server, for the tests.
add_library(ktu_page_rules STATIC
  src/page/campaign-request.cc
  src/page/door.cc
  src/page/event-hub.cc
  src/page/image-store.cc
  src/page/receiver-board.cc
  ${KTU_PAGE_PLATFORM_SOURCES}
)
target_link_libraries(ktu_page_rules PUBLIC ktu_fleet_core ktu_site PRIVATE Fleet::HeaderOnly
                                            ktu_warnings ktu_hardening)
if(WIN32)
  target_link_libraries(ktu_page_rules PUBLIC bcrypt)
  # GCC 12 at -O3 warns of overlapping copies inside libstdc++'s own string
  # code (GCC bug 105329) where strings are joined.
  target_compile_options(ktu_page_rules PRIVATE -Wno-restrict)
endif()

add_library(ktu_page STATIC
  src/page/http-server.cc
  src/page/page-assets.cc
  src/page/page-campaigns.cc
  src/page/serve.cc
)
# Asio's own worker is not used: it runs on the thread that calls run().
target_compile_definitions(ktu_page PRIVATE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
target_link_libraries(ktu_page PUBLIC ktu_page_rules PRIVATE Fleet::HeaderOnly ktu_warnings ktu_hardening)
if(WIN32)
  target_link_libraries(ktu_page PUBLIC ws2_32 mswsock)
  target_compile_options(ktu_page PRIVATE -Wno-restrict)
endif()
target_link_libraries(ktu-fleet PRIVATE ktu_page)
if(TARGET ktu-fleet_packaged)
  target_link_libraries(ktu-fleet_packaged PRIVATE ktu_page)
endif()

# The Windows package: ktu.exe, the README and the licence in one zip, with
# its SHA-256 sum in a file beside it. `cpack` in the windows-cross build
# folder makes both.
install(TARGETS ktu RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ktu)
set(CPACK_PACKAGE_VENDOR "The KTU developers")
set(CPACK_PACKAGE_FILE_NAME ktu-${PROJECT_VERSION}-windows-x64)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)

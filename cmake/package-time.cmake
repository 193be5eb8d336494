# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE). The time of
# the commit becomes SOURCE_DATE_EPOCH, which CPack gives every entry of the
# .deb and of the zip, and which strip writes into ktu.exe's PE header in
# place of the time of packaging: two packagings of one commit give the
# same bytes. A SOURCE_DATE_EPOCH set already is kept; without git, the
# date of the Debian changelog's entry is taken.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${CPACK_KTU_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(from "the last commit")
  if(NOT epoch MATCHES "^[0-9]+$")
    file(STRINGS ${CPACK_KTU_SOURCE_DIR}/packaging/debian/changelog.in trailer REGEX "^ -- ")
    string(REGEX REPLACE "^ -- [^>]*>  " "" date "${trailer}")
    execute_process(COMMAND date -u -d "${date}" +%s OUTPUT_VARIABLE epoch
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(from "the Debian changelog (no git)")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  message(STATUS "SOURCE_DATE_EPOCH=${epoch}, from ${from}")
endif()

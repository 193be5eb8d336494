# libedit and what it needs, in two ways:
# - Libedit::Static: linked in, so that ktu stays one file that needs only
#   the C library; libedit.a needs the terminal library (libtinfo) and
#   libbsd, which needs libmd.
# - Libedit::Shared: the shared libraries, for the Debian package, whose
#   policy is one copy of each library on the system.
find_path(KTU_HISTEDIT_INCLUDE_DIR histedit.h REQUIRED)

set(libedit_static)
foreach(name IN ITEMS libedit.a libtinfo.a libbsd.a libmd.a)
  string(MAKE_C_IDENTIFIER "KTU_LIB_${name}" variable)
  find_library(${variable} NAMES ${name} REQUIRED)
  list(APPEND libedit_static ${${variable}})
endforeach()
find_library(KTU_LIB_EDIT_SHARED NAMES edit REQUIRED)

add_library(Libedit::Static INTERFACE IMPORTED)
target_include_directories(Libedit::Static INTERFACE ${KTU_HISTEDIT_INCLUDE_DIR})
target_link_libraries(Libedit::Static INTERFACE ${libedit_static})

add_library(Libedit::Shared INTERFACE IMPORTED)
target_include_directories(Libedit::Shared INTERFACE ${KTU_HISTEDIT_INCLUDE_DIR})
target_link_libraries(Libedit::Shared INTERFACE ${KTU_LIB_EDIT_SHARED})

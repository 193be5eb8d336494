# libedit and what it needs, as Libedit::Libedit. Linked statically by
# default, so that ktu stays one file that needs only the C library:
# libedit.a needs the terminal library (libtinfo) and libbsd, which needs
# libmd. KTU_SHARED_LIBEDIT=ON links the shared libraries instead.
option(KTU_SHARED_LIBEDIT "Link libedit as a shared library" OFF)

find_path(KTU_HISTEDIT_INCLUDE_DIR histedit.h REQUIRED)
if(KTU_SHARED_LIBEDIT)
  set(libedit_names edit)
else()
  set(libedit_names libedit.a libtinfo.a libbsd.a libmd.a)
endif()
set(libedit_libraries)
foreach(name IN LISTS libedit_names)
  string(MAKE_C_IDENTIFIER "KTU_LIB_${name}" variable)
  find_library(${variable} NAMES ${name} REQUIRED)
  list(APPEND libedit_libraries ${${variable}})
endforeach()

add_library(Libedit::Libedit INTERFACE IMPORTED)
target_include_directories(Libedit::Libedit INTERFACE ${KTU_HISTEDIT_INCLUDE_DIR})
target_link_libraries(Libedit::Libedit INTERFACE ${libedit_libraries})

# The compiler and linker flags, in one place.
#
# Our own targets link two interface targets; GoogleTest and other code we
# build but do not write link neither:
# - ktu_warnings: the warnings, errors with KTU_WERROR;
# - ktu_hardening: the protections a distribution gives its own packages.
# Every target of the build gets the sanitizers (KTU_SANITIZE), the fuzzer's
# coverage (KTU_FUZZ) and the folder map that keeps build paths out of the
# binaries.
include(CheckCXXSourceCompiles)

add_library(ktu_warnings INTERFACE)
target_compile_options(ktu_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  # A time stamp in the code would make each build differ.
  -Wdate-time
  # A switch over an enum with no default names every enumerator in every
  # build type: that is how a new request, end or command reaches each
  # place that must know it.
  -Werror=switch
  $<$<BOOL:${KTU_WERROR}>:-Werror>)

# The sanitizers and the fuzzer's coverage instrument all that this build
# compiles; only the fuzz targets link the fuzzer's main (fuzz/).
if(KTU_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
# ThreadSanitizer cannot share a process with AddressSanitizer: a build of
# its own, for the code that runs threads (scripts/thread-sanitize.sh).
if(KTU_SANITIZE_THREAD)
  if(KTU_SANITIZE)
    message(FATAL_ERROR "KTU_SANITIZE_THREAD and KTU_SANITIZE exclude each other")
  endif()
  # Boost.Asio's fences, in the page's server, are what gcc warns of under
  # -Wtsan; the server's own threads hand work over through its strand and
  # queues, which the sanitizer follows.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()
if(KTU_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The same binaries from any folder: the source and build folders (in debug
# information and in file names the code keeps) become ".". Where a path
# lies in both, the later map, the build folder's, applies.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
if(NOT PROJECT_BINARY_DIR STREQUAL PROJECT_SOURCE_DIR)
  add_compile_options(-ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
endif()
if(WIN32)
  # No link time in the PE header.
  add_link_options(-Wl,--no-insert-timestamp)
endif()

add_library(ktu_hardening INTERFACE)

# _FORTIFY_SOURCE: the highest level that the compiler and the C library
# take (3 needs GCC 12 or clang 9 and glibc 2.34; MinGW-w64's headers stop
# at 2), in optimised builds only, as the checks need the optimiser. The
# sanitizers replace these functions with checked ones of their own, which
# the fortified versions would bypass.
set(KTU_FORTIFY_LEVEL 0)
if(NOT KTU_SANITIZE)
  foreach(level IN ITEMS 3 2)
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${level}")
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles([=[
      #include <cstring>
      #if defined __USE_FORTIFY_LEVEL
      static_assert(__USE_FORTIFY_LEVEL == _FORTIFY_SOURCE);
      #elif defined __MINGW_FORTIFY_LEVEL
      static_assert(__MINGW_FORTIFY_LEVEL == _FORTIFY_SOURCE);
      #else
      #error no fortified C library
      #endif
      int main() {}
    ]=] KTU_FORTIFY_${level}_TAKEN)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_QUIET)
    if(KTU_FORTIFY_${level}_TAKEN)
      set(KTU_FORTIFY_LEVEL ${level})
      break()
    endif()
  endforeach()
endif()
if(KTU_FORTIFY_LEVEL)
  target_compile_options(ktu_hardening INTERFACE
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${KTU_FORTIFY_LEVEL}>")
endif()
message(STATUS "_FORTIFY_SOURCE level: ${KTU_FORTIFY_LEVEL}")

# Under AddressSanitizer the stack is guarded by its red zones instead.
if(NOT KTU_SANITIZE)
  # On MinGW the driver then links libssp, which also holds the checked
  # functions that _FORTIFY_SOURCE calls there.
  target_compile_options(ktu_hardening INTERFACE -fstack-protector-strong)
  target_link_options(ktu_hardening INTERFACE -fstack-protector-strong)
endif()
target_compile_options(ktu_hardening INTERFACE -Wformat -Werror=format-security)

if(WIN32)
  # PE has its own forms of the rest: a relocatable image at a high-entropy
  # address and a stack that does not execute. Imports are bound at load
  # anyway, and there is no read-only-after-relocation segment. Left out:
  # -fstack-clash-protection, as GCC 12 fails on it for this target (in its
  # SEH unwind output) and Windows probes each stack page itself
  # (___chkstk_ms); -fcf-protection, as Windows enforces no indirect
  # branch tracking and this linker cannot mark an image shadow-stack
  # compatible.
  target_link_options(ktu_hardening INTERFACE -Wl,--dynamicbase,--high-entropy-va,--nxcompat)
else()
  target_compile_options(ktu_hardening INTERFACE -fPIE -fstack-clash-protection -fcf-protection)
  target_link_options(ktu_hardening INTERFACE -pie -Wl,-z,relro,-z,now)
endif()

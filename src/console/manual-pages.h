// Where the programs' manual pages are read on this platform, for --help:
// one file per platform (manual-pages-posix.cc, manual-pages-win32.cc).
#pragma once

#include <string>
#include <string_view>

namespace ktu {

// The manual page of `program` ("ktu", "ktu-fleet") as a user finds it:
// "ktu(1)" where man reads it; on Windows, which has no man, the HTML page
// installed beside the program, "C:\Program Files\KTU\doc\ktu.html".
std::string manualPage(std::string_view program);

}  // namespace ktu

// The system's random source, for secrets: one file per platform
// (random-source-posix.cc, random-source-win32.cc).
#pragma once

#include <string>

namespace ktu::page {

// Fills all of `bytes`; false when the source fails.
bool fillFromSystemRandom(std::string& bytes);

}  // namespace ktu::page

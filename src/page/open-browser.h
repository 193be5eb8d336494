// Opens an address in the PC's default browser: xdg-open on Linux
// (open-browser-posix.cc), the shell's own on Windows (open-browser-win32.cc).
#pragma once

#include <string>

namespace ktu::page {

// Returns without waiting for the browser; false when it could not be
// started.
bool openInBrowser(const std::string& address);

}  // namespace ktu::page

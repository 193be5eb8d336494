#include <windows.h>

#include <shellapi.h>

#include "page/open-browser.h"

namespace ktu::page {

bool openInBrowser(const std::string& address) {
  // The address is ASCII: digits, dots, a colon and hexadecimal.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace ktu::page

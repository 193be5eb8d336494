#include <windows.h>

#include <string>

#include "console/manual-pages.h"

namespace ktu {

namespace {

// The folder this program was started from, in UTF-8, with its trailing
// backslash; empty when Windows will not tell.
std::string programFolder() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = 0;
  for (;;) {
    length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return {};
    }
    if (length < path.size()) {
      break;
    }
    path.resize(path.size() * 2);
  }
  path.resize(length);
  path.erase(path.find_last_of(L'\\') + 1);
  const int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string folder(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), folder.data(), size,
                      nullptr, nullptr);
  return folder;
}

}  // namespace

std::string manualPage(std::string_view program) {
  return programFolder() + "doc\\" + std::string(program) + ".html";
}

}  // namespace ktu

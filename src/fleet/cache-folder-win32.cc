// The local application data folder, as the environment names it.

#include <cstdlib>

#include "fleet/mac-cache.h"

namespace ktu::fleet {

std::optional<std::filesystem::path> userCacheFolder() {
  const wchar_t* folder = ::_wgetenv(L"LOCALAPPDATA");
  if (folder == nullptr || folder[0] == L'\0') {
    return std::nullopt;
  }
  return std::filesystem::path(folder);
}

}  // namespace ktu::fleet

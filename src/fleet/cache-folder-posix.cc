// The cache folder of the XDG base directories.

#include <cstdlib>

#include "fleet/mac-cache.h"

namespace ktu::fleet {

std::optional<std::filesystem::path> userCacheFolder() {
  // A relative XDG_CACHE_HOME is to be ignored.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
    return std::filesystem::path(cache);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".cache";
  }
  return std::nullopt;
}

}  // namespace ktu::fleet

#include "fleet/mac-cache.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace ktu::fleet {

std::optional<std::filesystem::path> macCachePath() {
  const char* setting = std::getenv("KTU_FLEET_MAC_CACHE");
  if (setting != nullptr && std::string_view(setting) == "off") {
    return std::nullopt;
  }
  const auto folder = userCacheFolder();
  if (!folder) {
    return std::nullopt;
  }
  return *folder / "ktu" / "heard-macs";
}

bool writeMacCache(const std::filesystem::path& path, std::span<const MacAddress> macs) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) {
    return false;
  }
  const std::span<const MacAddress> kept =
      macs.size() > kMostCachedMacs ? macs.last(kMostCachedMacs) : macs;
  std::string content;
  content.reserve(kept.size() * 18);
  for (const MacAddress& mac : kept) {
    content += hyphenatedHex(mac);
    content += '\n';
  }
  std::filesystem::path partial = path;
  partial += ".new";
  // Whatever is at the new file's name, a file a crash left or a link
  // planted there, is removed itself (a link is not followed by that);
  // one planted again before the file is made makes it fail, not follow.
  std::filesystem::remove(partial, error);
  if (!writeNewFile(partial, content)) {
    return false;
  }
  std::filesystem::rename(partial, path, error);
  if (error) {
    std::filesystem::remove(partial, error);
    return false;
  }
  return true;
}

void rememberHeardMacs(std::span<const MacAddress> macs) {
  if (const auto path = macCachePath()) {
    static_cast<void>(writeMacCache(*path, macs));
  }
}

}  // namespace ktu::fleet

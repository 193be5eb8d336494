#include "fleet/mac-cache.h"

#include <cstdlib>
#include <fstream>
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
  std::filesystem::path partial = path;
  partial += ".new";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    for (const MacAddress& mac : macs) {
      file << hyphenatedHex(mac) << '\n';
    }
    file.flush();
    if (!file) {
      file.close();
      std::filesystem::remove(partial, error);
      return false;
    }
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

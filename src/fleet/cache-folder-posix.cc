// The cache folder of the XDG base directories, and a file made new in it.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

bool writeNewFile(const std::filesystem::path& path, std::string_view content) {
  constexpr mode_t kMode = 0644;
  // O_EXCL: a name that is there already, a planted link among them, is
  // never opened, so nothing is written through it.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open(2) takes its mode as a vararg
  const int descriptor =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMode);
  if (descriptor < 0) {
    return false;
  }
  std::size_t done = 0;
  bool written = true;
  while (done < content.size()) {
    const ssize_t wrote = ::write(descriptor, content.data() + done, content.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      written = false;
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::close(descriptor) != 0) {
    written = false;
  }
  if (!written) {
    static_cast<void>(::unlink(path.c_str()));
  }
  return written;
}

}  // namespace ktu::fleet

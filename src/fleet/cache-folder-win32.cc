// The local application data folder, as the environment names it, and a
// file made new in it.

#include <windows.h>

#include <algorithm>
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

bool writeNewFile(const std::filesystem::path& path, std::string_view content) {
  // CREATE_NEW: a name that is there already, a planted link or junction
  // among them, is never opened; and a reparse point is not followed.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  std::size_t done = 0;
  bool written = true;
  while (done < content.size()) {
    DWORD wrote = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1U << 20U));
    if (WriteFile(file, content.data() + done, chunk, &wrote, nullptr) == 0 || wrote == 0) {
      written = false;
      break;
    }
    done += wrote;
  }
  if (CloseHandle(file) == 0) {
    written = false;
  }
  if (!written) {
    static_cast<void>(DeleteFileW(path.c_str()));
  }
  return written;
}

}  // namespace ktu::fleet

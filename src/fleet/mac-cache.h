// The MACs that the last list or doctor heard, one per line in a small
// file of the user's cache folder, for the shell's completion of --mac.
// Nothing in ktu-fleet reads it. KTU_FLEET_MAC_CACHE=off turns it off.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "receiver/protocol.h"

namespace ktu::fleet {

// The user's cache folder: XDG_CACHE_HOME or ~/.cache; on Windows the local
// application data folder. Nothing when the environment names none.
std::optional<std::filesystem::path> userCacheFolder();

// Where the file is: ktu/heard-macs in the cache folder. Nothing when it is
// turned off or there is no cache folder.
std::optional<std::filesystem::path> macCachePath();

// Makes the file `path` with `content`, only when nothing is there by
// that name, a link included, and never through a link. Returns false when
// it could not be made or written whole; then nothing is left of it.
bool writeNewFile(const std::filesystem::path& path, std::string_view content);

// The most MACs the file keeps: enough for any segment, few enough for a
// completion to read at once.
constexpr std::size_t kMostCachedMacs = 2048;

// Replaces the file at `path` with `macs`, one per line, as a whole (a
// partly written file is never seen), making its folder where needed:
// written to a new file beside it, `path` and ".new", made exclusively and
// renamed over `path`, so that a link planted at either name is replaced,
// never followed. `macs` are in the order heard, the latest last: past
// kMostCachedMacs, the latest are kept. Returns false when it could not be
// written.
bool writeMacCache(const std::filesystem::path& path, std::span<const MacAddress> macs);

// writeMacCache at macCachePath(), with `macs` in the order last heard (a
// receiver reports again and again; a MAC made up once is heard once). A
// file that cannot be written is no error of the command's: the completion
// just offers less.
void rememberHeardMacs(std::span<const MacAddress> macs);

}  // namespace ktu::fleet

// The SHA-256 digest of an image, from a maintained implementation: nettle
// on Linux (sha256-posix.cc), the system's BCrypt on Windows
// (sha256-win32.cc).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ktu::fleet {

using Sha256Digest = std::array<std::uint8_t, 32>;

// None only when the system's provider fails (Windows).
std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> data);

}  // namespace ktu::fleet

// load: a firmware image from a file to the receiver, block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace ktu {

class Console;

// The image buffer; an image must leave one byte of it unused, so 65535
// bytes is the largest that passes.
inline constexpr std::size_t IMAGE_LIMIT = 65536;
inline constexpr std::size_t FILE_NAME_LIMIT = 99;

// The generator that draws loadSession: seeded with the time in whole
// seconds, it yields 0 to 32767 on every platform, unlike the C library's
// rand(), whose range differs between platforms.
class SessionGenerator {
 public:
  explicit constexpr SessionGenerator(std::uint32_t seed) : state_(seed) {}
  constexpr std::uint16_t next() {
    state_ = state_ * 214013U + 2531011U;
    return static_cast<std::uint16_t>((state_ >> 16U) & 0x7FFFU);
  }

 private:
  std::uint32_t state_;
};

constexpr std::uint16_t drawLoadSession(std::time_t now) {
  return SessionGenerator(static_cast<std::uint32_t>(now)).next();
}

// Whether load takes a file of this name. ".bin" may stand anywhere in it
// ("fw.bin.old" loads) and only in lower case ("FW.BIN" does not), both on
// purpose: names that loaded before load now, and no others.
constexpr bool isImageName(std::string_view name) {
  return name.find(".bin") != std::string_view::npos;
}

void cmdLoad(Console& console);

}  // namespace ktu

// load: a firmware image from a file to the receiver, block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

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

void cmdLoad(Console& console);

}  // namespace ktu

/*
 * Reads IPv4 and hex-pair text into byte arrays, and tells which IPv4 addresses a host can take.
 * Both parsers accept the text whole or return nullopt, so a caller never sees a half-filled
 * address.
 */
#include "addresses.h"

#include <charconv>

namespace q41sim {
namespace {

std::optional<std::uint8_t> hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<std::uint8_t>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<std::uint8_t>(c - 'a' + 10);
  }
  if (c >= 'A' && c <= 'F') {
    return static_cast<std::uint8_t>(c - 'A' + 10);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ktu::Ipv4Address> parseIpv4(std::string_view text) {
  ktu::Ipv4Address address{};
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') {
        return std::nullopt;
      }
      text.remove_prefix(1);
    }
    // from_chars would take a sign or a long run of zeros; allow 1 to 3 digits.
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      ++digits;
    }
    unsigned value = 0;
    // The digit count is checked before from_chars runs, so value is at most 999 and cannot
    // overflow; 256 then fails the range check, while 007 passes as 7.
    if (digits == 0 || digits > 3 ||
        std::from_chars(text.data(), text.data() + digits, value).ec != std::errc{} ||
        value > 255) {
      return std::nullopt;
    }
    address[i] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) {
    return std::nullopt;
  }
  return address;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parseHexPairs(std::string_view text) {
  // N pairs of two digits with N - 1 separators: 6 pairs take 17 characters, 3 take 8. This check
  // also keeps each index below inside the text.
  if (text.size() != N * 3 - 1) {
    return std::nullopt;
  }
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t at = i * 3;
    if (i > 0 && text[at - 1] != '-' && text[at - 1] != ':') {
      return std::nullopt;
    }
    const auto high = hexDigit(text[at]);
    const auto low = hexDigit(text[at + 1]);
    if (!high || !low) {
      return std::nullopt;
    }
    bytes[i] = static_cast<std::uint8_t>(*high << 4 | *low);
  }
  return bytes;
}

// The template's body is visible only in this source file, so another N needs its own
// instantiation here to link.
template std::optional<std::array<std::uint8_t, 3>> parseHexPairs<3>(std::string_view);
template std::optional<std::array<std::uint8_t, 6>> parseHexPairs<6>(std::string_view);

bool isHostAddress(const ktu::Ipv4Address& address) {
  const bool unspecified = address == ktu::Ipv4Address{};
  const bool loopback = address[0] == 127;
  // 224 and up covers multicast, the reserved block and 255.255.255.255.
  const bool multicastOrReserved = address[0] >= 224;
  return !unspecified && !loopback && !multicastOrReserved;
}

}  // namespace q41sim

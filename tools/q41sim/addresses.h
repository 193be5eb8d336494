// Address text in and out: dotted decimal for IPv4, hyphenated hex pairs
// for MAC addresses, as the tool shows them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "receiver/protocol.h"

namespace q41sim {

// The tool's own formatting, so that the log shows what the tool shows.
using ktu::dottedDecimal;
using ktu::hyphenatedHex;

// Four decimal numbers 0 to 255 joined by dots, nothing else.
std::optional<ktu::Ipv4Address> parseIpv4(std::string_view text);

// Exactly N two-digit hex pairs joined by '-' or ':'.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parseHexPairs(std::string_view text);

extern template std::optional<std::array<std::uint8_t, 3>> parseHexPairs<3>(std::string_view);
extern template std::optional<std::array<std::uint8_t, 6>> parseHexPairs<6>(std::string_view);

// What a receiver can sensibly move to: not 0.0.0.0, not loopback, not
// multicast or broadcast.
bool isHostAddress(const ktu::Ipv4Address& address);

}  // namespace q41sim

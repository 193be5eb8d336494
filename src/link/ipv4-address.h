// An IPv4 address as the tool holds it everywhere above the sockets layer:
// four bytes, first number first, the order they have on the wire. Text is
// made of it only for output.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ktu {

using Ipv4Address = std::array<std::uint8_t, 4>;

// An address as the platform's calls give and take it: a 32-bit number in
// host order, its first number in the highest byte.
constexpr Ipv4Address ipv4FromHostOrder(std::uint32_t address) {
  return {static_cast<std::uint8_t>(address >> 24U), static_cast<std::uint8_t>(address >> 16U),
          static_cast<std::uint8_t>(address >> 8U), static_cast<std::uint8_t>(address)};
}
constexpr std::uint32_t hostOrderOf(const Ipv4Address& address) {
  return static_cast<std::uint32_t>(address[0]) << 24U |
         static_cast<std::uint32_t>(address[1]) << 16U |
         static_cast<std::uint32_t>(address[2]) << 8U | static_cast<std::uint32_t>(address[3]);
}

// "192.168.1.10": each number in decimal, without leading zeros.
std::string dottedDecimal(const Ipv4Address& address);

}  // namespace ktu

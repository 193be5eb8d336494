// An IPv4 address as the tool holds it everywhere above the sockets layer:
// four bytes, first number first, the order they have on the wire. Text is
// made of it only for output.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ktu {

using Ipv4Address = std::array<std::uint8_t, 4>;

// "192.168.1.10": each number in decimal, without leading zeros.
std::string dottedDecimal(const Ipv4Address& address);

}  // namespace ktu

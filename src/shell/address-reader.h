// Reading a MAC or IPv4 address from the console, number by number.
#pragma once

#include <cstdint>
#include <span>

namespace ktu {

class Console;

// Reads up to bytes.size() numbers in `radix` (16 or 10), separated by
// `separator`, with white space allowed around each separator and line ends
// crossed. Each number may carry a sign and, in radix 16, a 0x prefix; only
// its low eight bits are kept. The character that stops the reader stays in
// the input. Returns how many numbers were read completely.
int readAddressNumbers(Console& console, int radix, char separator, std::span<std::uint8_t> bytes);

}  // namespace ktu

/*
 * Turns separated numbers typed at the console into bytes, reading one character ahead and putting
 * it back when it doesn't belong. Before each number but the first, readAddressNumbers demands the
 * separator, then readNumber gathers the digits. Bytes stored before a failure stay written, so
 * callers must compare the returned count.
 */
#include "shell/address-reader.h"

#include "console/console.h"

namespace ktu {
namespace {

int digitValue(int byte, int radix) {
  if (byte >= '0' && byte <= '9') {
    return byte - '0';
  }
  if (radix == 16 && byte >= 'a' && byte <= 'f') {
    return byte - 'a' + 10;
  }
  if (radix == 16 && byte >= 'A' && byte <= 'F') {
    return byte - 'A' + 10;
  }
  return -1;
}

int nextAfterWhiteSpace(Console& console) {
  int byte = console.get();
  while (isWhiteSpace(byte)) {
    byte = console.get();
  }
  return byte;
}

// One number, modulo 256. Nothing is returned when no digit came; the sign
// and prefix stay consumed then.
bool readNumber(Console& console, int radix, std::uint8_t& value) {
  int byte = nextAfterWhiteSpace(console);
  const bool negative = byte == '-';
  if (byte == '+' || byte == '-') {
    byte = console.get();
  }
  unsigned accumulated = 0;
  bool anyDigit = false;
  if (radix == 16 && byte == '0') {
    byte = console.get();
    if (byte == 'x' || byte == 'X') {
      byte = console.get();
    } else {
      // The zero counts even if no digit follows, whereas "0x" alone leaves anyDigit false and
      // fails.
      anyDigit = true;  // a plain zero digit
    }
  }
  for (int digit = digitValue(byte, radix); digit >= 0; digit = digitValue(byte, radix)) {
    // Masking at each step keeps long digit runs from overflowing: decimal 300 goes 3, 30, 44.
    accumulated =
        (accumulated * static_cast<unsigned>(radix) + static_cast<unsigned>(digit)) & 0xFFU;
    anyDigit = true;
    byte = console.get();
  }
  console.unget(byte);
  if (!anyDigit) {
    return false;
  }
  // Negatives wrap modulo 256: "-1" gives 255, and "-0" gives 0x100, masked to 0.
  value = static_cast<std::uint8_t>((negative ? 0x100U - accumulated : accumulated) & 0xFFU);
  return true;
}

}  // namespace

int readAddressNumbers(Console& console, int radix, char separator, std::span<std::uint8_t> bytes) {
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (k > 0) {
      const int byte = nextAfterWhiteSpace(console);
      if (byte != static_cast<unsigned char>(separator)) {
        console.unget(byte);
        return static_cast<int>(k);
      }
    }
    if (!readNumber(console, radix, bytes[k])) {
      return static_cast<int>(k);
    }
  }
  return static_cast<int>(bytes.size());
}

}  // namespace ktu

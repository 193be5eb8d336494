// The address reader over arbitrary console input. The first input byte
// chooses a MAC (odd) or an IPv4 address (even); the rest is the input. A
// reader written another way, by index over the whole text, says what must
// be read and what must stay unread.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz-support.h"
#include "shell/address-reader.h"

namespace ktu::fuzz {
namespace {

// Checks readAddressNumbers against a second parser on the same text. The first input byte sets
// radix, separator and number count; readByIndex then works out the count, the byte values and the
// position where reading must stop, and the entry point compares all three with what the console
// reader did. A mismatch aborts through check.
struct Expected {
  int count = 0;
  std::vector<std::uint8_t> bytes;
  std::size_t unreadFrom = 0;
};

bool isBlank(char c) {
  return std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos;
}

int digit(char c, int radix) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61).
  const int lower = c | 0x20;
  if (radix == 16 && lower >= 'a' && lower <= 'f') {
    return lower - 'a' + 10;
  }
  return -1;
}

Expected readByIndex(std::string_view in, int radix, char separator, std::size_t wanted) {
  Expected out;
  std::size_t at = 0;
  const auto skipBlanks = [&] {
    while (at < in.size() && isBlank(in[at])) {
      ++at;
    }
  };
  for (std::size_t k = 0; k < wanted; ++k) {
    if (k > 0) {
      skipBlanks();
      // Blanks before a missing separator are already consumed, but the wrong character itself
      // stays unread: decimal "10 x" gives one number and leaves "x".
      if (at == in.size() || in[at] != separator) {
        break;
      }
      ++at;
    }
    skipBlanks();
    bool negative = false;
    if (at < in.size() && (in[at] == '+' || in[at] == '-')) {
      negative = in[at] == '-';
      ++at;
    }
    // The prefix counts as consumed even when no digit follows, so "0xg" yields no number and
    // leaves "g".
    if (radix == 16 && at + 1 < in.size() && in[at] == '0' && (in[at + 1] | 0x20) == 'x') {
      at += 2;
    }
    const std::size_t digitsFrom = at;
    unsigned value = 0;
    for (; at < in.size() && digit(in[at], radix) >= 0; ++at) {
      // Reducing at each digit keeps value from overflowing and gives the same low byte: "300"
      // goes 3, 30, 44.
      value = (value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit(in[at], radix))) %
              256U;
    }
    if (at == digitsFrom) {
      break;
    }
    // A minus sign negates modulo 256, so "-1" gives 255; the outer remainder keeps "-0" at 0.
    out.bytes.push_back(static_cast<std::uint8_t>(negative ? (256U - value) % 256U : value));
    ++out.count;
  }
  out.unreadFrom = at;
  return out;
}

}  // namespace
}  // namespace ktu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ktu;
  using fuzz::check;
  const std::span<const std::uint8_t> input(data, size);
  if (input.empty()) {
    return 0;
  }
  const bool mac = (input[0] & 1U) != 0;
  const int radix = mac ? 16 : 10;
  const char separator = mac ? '-' : '.';
  const std::string_view text = fuzz::asText(input.subspan(1));

  std::array<std::uint8_t, 6> storage{};
  const std::span<std::uint8_t> bytes = std::span(storage).first(mac ? 6 : 4);
  auto console = fuzz::stringConsole(text);
  const int count = readAddressNumbers(console, radix, separator, bytes);

  const fuzz::Expected expected = fuzz::readByIndex(text, radix, separator, bytes.size());
  check(count == expected.count, "count of numbers read");
  check(std::equal(expected.bytes.begin(), expected.bytes.end(), bytes.begin()),
        "the bytes of the numbers read");
  check(console.rest() == text.substr(expected.unreadFrom), "what stays unread");
  return 0;
}

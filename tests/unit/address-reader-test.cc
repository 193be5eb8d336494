/*
 * Runs typed text through readAddressNumbers and checks how many numbers it read completely, their
 * bytes and the text it left for the shell. Both tables feed one helper, which gives each case a
 * console of its own, so no case depends on another.
 */
#include "shell/address-reader.h"

#include <gtest/gtest.h>

#include <array>

#include "test-support.h"

namespace ktu {
namespace {

struct AddressCase {
  const char* input;
  int count;
  std::vector<std::uint8_t> bytes;  // the numbers read completely
  const char* rest;                 // what stays for the shell
};

void expectRead(int radix, char separator, std::size_t numbers, const AddressCase& c) {
  test::StringConsole console(c.input);
  std::vector<std::uint8_t> got(numbers, 0xEE);
  EXPECT_EQ(readAddressNumbers(console, radix, separator, got), c.count) << c.input;
  // Only the numbers a case lists are compared. It may not list more than `numbers` bytes, or
  // std::equal would read past the end of `got`.
  EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), got.begin())) << c.input;
  EXPECT_EQ(console.rest(), c.rest) << c.input;
}

TEST(ReadAddressNumbers, MacAddresses) {
  // A number is cut to its low byte: -1 gives FF, 1ff gives FF, 2abc gives BC. White space before
  // a separator is skipped and not given back, even when no separator follows: after "00-00\n12"
  // the rest starts at "12".
  const auto cases = std::to_array<AddressCase>({
      {"00-1b-C5-00-00-2a\n", 6, test::bytes({0x00, 0x1B, 0xC5, 0x00, 0x00, 0x2A}), "\n"},
      {" 00 - 1b - c5 - 00 - 00 - 2a status", 6, test::bytes({0, 0x1B, 0xC5, 0, 0, 0x2A}),
       " status"},
      {"\n00-1b\n-\nc5-00-00-2a", 6, test::bytes({0, 0x1B, 0xC5, 0, 0, 0x2A}), ""},
      {"0x00-0X1b-c5-0-0-2a", 6, test::bytes({0, 0x1B, 0xC5, 0, 0, 0x2A}), ""},
      {"-1-+2-1ff-100-0-2abc", 6, test::bytes({0xFF, 0x02, 0xFF, 0x00, 0x00, 0xBC}), ""},
      {"00-1b-c5-00-00-2a-ff", 6, test::bytes({0, 0x1B, 0xC5, 0, 0, 0x2A}), "-ff"},
      {"00:1b:c5:00:00:2a", 1, test::bytes({0}), ":1b:c5:00:00:2a"},
      {"00-1b-c5-00-00\n12 status", 5, test::bytes({0, 0x1B, 0xC5, 0, 0}), "12 status"},
      {"00-1b-c5-00-00", 5, test::bytes({0, 0x1B, 0xC5, 0, 0}), ""},
      {"", 0, {}, ""},
      {"xyz", 0, {}, "xyz"},
      {"0x-1", 0, {}, "-1"},
      {"- 5", 0, {}, " 5"},
      {"00-0xg", 1, test::bytes({0}), "g"},
      {"1-2-3-4-5-", 5, test::bytes({1, 2, 3, 4, 5}), ""},
  });
  for (const auto& c : cases) {
    expectRead(16, '-', 6, c);
  }
}

TEST(ReadAddressNumbers, IpAddresses) {
  // In radix 10 "0x0A" is the number 0, with "x0A" left unread; 300 is 0x12C and gives 0x2C.
  const auto cases = std::to_array<AddressCase>({
      {"10.0.0.5\n", 4, test::bytes({10, 0, 0, 5}), "\n"},
      {"10 . 0 . 0 . 5", 4, test::bytes({10, 0, 0, 5}), ""},
      {"10.0.0.300", 4, test::bytes({10, 0, 0, 0x2C}), ""},
      {"10.0.0.-1", 4, test::bytes({10, 0, 0, 0xFF}), ""},
      {"10,0,0,5", 1, test::bytes({10}), ",0,0,5"},
      {"0x0A.0.0.5", 1, test::bytes({0}), "x0A.0.0.5"},
      {"99999999999999999999999.1.2.3", 4, test::bytes({0xFF, 1, 2, 3}), ""},
      {"192.168.1", 3, test::bytes({192, 168, 1}), ""},
      {"1.2.3.4.5", 4, test::bytes({1, 2, 3, 4}), ".5"},
  });
  for (const auto& c : cases) {
    expectRead(10, '.', 4, c);
  }
}

}  // namespace
}  // namespace ktu

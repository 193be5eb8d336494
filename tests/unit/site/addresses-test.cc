// The strict MAC and IPv4 readers, and the rules for a receiver's new
// address. Every expected value is typed out by hand.
#include "site/addresses.h"

#include <gtest/gtest.h>

#include <array>

#include <optional>
#include <string_view>
#include <vector>

namespace ktu {
namespace {

// An empty `expected` means that the text must be refused as a whole.
struct MacCase {
  std::string_view text;
  std::optional<MacAddress> expected;
};

// The form is six pairs of hexadecimal digits in either case, parted by five separators that are
// all "-" or all ":". Two of the refused texts, "000-a-b5-01-02-ff" and "00--0a-b5-01-02-f", have
// the 17 characters of a valid one, so checking the length and the digits alone would not do: each
// separator has to stand in its own place.
TEST(ParseMacTest, TakesOneExactFormOnly) {
  const auto cases = std::to_array<MacCase>({
      {"00-0a-b5-01-02-ff", MacAddress{0x00, 0x0a, 0xb5, 0x01, 0x02, 0xff}},
      {"00:0A:B5:01:02:FF", MacAddress{0x00, 0x0a, 0xb5, 0x01, 0x02, 0xff}},
      {"Aa-bB-cC-Dd-eE-Ff", MacAddress{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
      {"ff:ff:ff:ff:ff:ff", MacAddress{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"00-00-00-00-00-00", MacAddress{}},
      {"", std::nullopt},
      {"00-0a-b5-01-02", std::nullopt},        // five numbers
      {"00-0a-b5-01-02-ff-10", std::nullopt},  // seven
      {"00-0a-b5-01-02-f", std::nullopt},      // one digit short
      {"0-0a-b5-01-02-ff", std::nullopt},      // a one-digit number
      {"000-a-b5-01-02-ff", std::nullopt},     // digits shifted, length kept
      {"00-0a:b5-01-02-ff", std::nullopt},     // mixed separators
      {"00:0a:b5:01:02-ff", std::nullopt},     // mixed at the end
      {"00.0a.b5.01.02.ff", std::nullopt},     // another separator
      {"000ab50102ff", std::nullopt},          // none
      {"00-0a-b5-01-02-fg", std::nullopt},     // not hexadecimal
      {"00-0a-b5-01-02-ff ", std::nullopt},    // trailing blank
      {" 00-0a-b5-01-02-ff", std::nullopt},    // leading blank
      {"+0-0a-b5-01-02-ff", std::nullopt},     // a sign
      {"0x-0a-b5-01-02-ff", std::nullopt},     // a prefix
      {"00--0a-b5-01-02-f", std::nullopt},     // an empty part
  });
  for (const MacCase& c : cases) {
    // Comparing the optionals covers both outcomes at once, since an empty one equals only another
    // empty one. The quotes make a leading or trailing blank visible in a failure message.
    EXPECT_EQ(parseMac(c.text), c.expected) << "'" << c.text << "'";
  }
}

struct Ipv4Case {
  std::string_view text;
  std::optional<Ipv4Address> expected;
};

TEST(ParseIpv4Test, TakesFourPlainDecimalNumbers) {
  const auto cases = std::to_array<Ipv4Case>({
      {"10.77.0.20", Ipv4Address{10, 77, 0, 20}},
      {"0.0.0.0", Ipv4Address{0, 0, 0, 0}},
      {"255.255.255.255", Ipv4Address{255, 255, 255, 255}},
      {"192.168.100.9", Ipv4Address{192, 168, 100, 9}},
      {"1.2.3.4", Ipv4Address{1, 2, 3, 4}},
      {"", std::nullopt},
      {"10.77.0", std::nullopt},       // three parts
      {"10.77.0.20.1", std::nullopt},  // five
      {"10.77..20", std::nullopt},     // an empty part
      {".10.77.0.20", std::nullopt},
      {"10.77.0.20.", std::nullopt},
      {"10.77.0.256", std::nullopt},  // above 255
      {"10.77.0.1000", std::nullopt},
      {"010.77.0.20", std::nullopt},  // a leading zero: octal to some
      {"10.77.00.20", std::nullopt},
      {"10.77.0.020", std::nullopt},
      {"+10.77.0.20", std::nullopt},  // signs
      {"10.-7.0.20", std::nullopt},
      {"0x0a.77.0.20", std::nullopt},  // hex
      {"10.77.0.2a", std::nullopt},
      {"10.77.0.20 ", std::nullopt},  // blanks
      {" 10.77.0.20", std::nullopt},
      {"10. 77.0.20", std::nullopt},
      {"10,77,0,20", std::nullopt},  // another separator
      {"167772180", std::nullopt},   // one number, as inet_aton takes it
      {"10.77.20", std::nullopt},    // a short form, likewise
  });
  for (const Ipv4Case& c : cases) {
    EXPECT_EQ(parseIpv4(c.text), c.expected) << "'" << c.text << "'";
  }
}

struct RefusalCase {
  Ipv4Address address;
  AddressRefusal expected;
};

TEST(AddressRefusalTest, RefusesAddressesNoReceiverCanHold) {
  const auto cases = std::to_array<RefusalCase>({
      {{0, 0, 0, 0}, AddressRefusal::kUnspecified},
      {{255, 255, 255, 255}, AddressRefusal::kBroadcast},
      {{224, 0, 0, 0}, AddressRefusal::kMulticast},
      {{224, 0, 0, 1}, AddressRefusal::kMulticast},
      {{239, 255, 255, 255}, AddressRefusal::kMulticast},
      {{127, 0, 0, 1}, AddressRefusal::kLoopback},
      {{223, 255, 255, 255}, AddressRefusal::kNone},  // just below multicast
      {{240, 0, 0, 0}, AddressRefusal::kReserved},    // just above
      {{255, 255, 255, 254}, AddressRefusal::kReserved},
      {{0, 0, 0, 1}, AddressRefusal::kNone},
      {{10, 77, 0, 20}, AddressRefusal::kNone},
      {{10, 77, 0, 255}, AddressRefusal::kNone},  // a subnet's broadcast is not known here
  });
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(refusalOfAddress(c.address), c.expected) << dottedDecimal(c.address);
  }
}

// The two lists lead to different refusals, so the user can be told whether a receiver or this PC
// holds the address. The broadcast row is in neither list: the rules for a single address still
// apply here.
TEST(AddressRefusalTest, RefusesAnAddressAnotherReceiverOrThisPcHolds) {
  const std::vector<Ipv4Address> others{{10, 77, 0, 11}, {10, 77, 0, 12}};
  const std::vector<Ipv4Address> own{{10, 77, 0, 1}, {10, 78, 0, 1}};
  const auto cases = std::to_array<RefusalCase>({
      {{10, 77, 0, 11}, AddressRefusal::kHeldByReceiver},
      {{10, 77, 0, 12}, AddressRefusal::kHeldByReceiver},
      {{10, 77, 0, 1}, AddressRefusal::kThisHost},
      {{10, 78, 0, 1}, AddressRefusal::kThisHost},
      {{10, 77, 0, 13}, AddressRefusal::kNone},
      {{255, 255, 255, 255}, AddressRefusal::kBroadcast},
  });
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(refusalOfNewAddress(c.address, others, own), c.expected) << dottedDecimal(c.address);
  }
  // The same address was refused above as held by a receiver; with empty lists it passes, so the
  // refusal came from the list alone.
  EXPECT_EQ(refusalOfNewAddress({10, 77, 0, 11}, {}, {}), AddressRefusal::kNone);
}

// The lowest bit of the first byte marks a group address: 0x01 and 0x33 have it set, 0xfe and 0x02
// don't. All ones has it set too but must be told as broadcast, while changing only its last byte
// to 0xfe makes it multicast. A MAC is zero only if all six bytes are, so 00-0a-b5-00-00-00
// passes.
TEST(MacRefusalTest, RefusesMacsThatNameNoOneStation) {
  struct Case {
    MacAddress mac;
    MacRefusal expected;
  };
  const auto cases = std::to_array<Case>({
      {{0, 0, 0, 0, 0, 0}, MacRefusal::kZero},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, MacRefusal::kBroadcast},
      {{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, MacRefusal::kMulticast},
      {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, MacRefusal::kMulticast},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, MacRefusal::kMulticast},
      {{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x00}, MacRefusal::kNone},
      {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, MacRefusal::kNone},  // locally administered
      {{0xfe, 0xff, 0xff, 0xff, 0xff, 0xff}, MacRefusal::kNone},
  });
  for (const Case& c : cases) {
    EXPECT_EQ(refusalOfMac(c.mac), c.expected) << hyphenatedHex(c.mac);
  }
}

// The match is on the whole MAC: the third address differs from the listed ones only in its last
// byte and is free. With no others, nothing is taken.
TEST(MacTakenTest, FindsTheMacAmongTheOthers) {
  const std::vector<MacAddress> others{{0, 0x0a, 0xb5, 0, 0, 1}, {0, 0x0a, 0xb5, 0, 0, 2}};
  EXPECT_TRUE(isMacTaken({0, 0x0a, 0xb5, 0, 0, 2}, others));
  EXPECT_FALSE(isMacTaken({0, 0x0a, 0xb5, 0, 0, 3}, others));
  EXPECT_FALSE(isMacTaken({0, 0x0a, 0xb5, 0, 0, 1}, {}));
}

}  // namespace
}  // namespace ktu

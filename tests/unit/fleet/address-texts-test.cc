// What ktu-fleet says of a refused address. Every expected value is typed
// out by hand.
#include "fleet/address-texts.h"

#include <gtest/gtest.h>

namespace ktu::fleet {
namespace {

TEST(AddressRefusalTest, NamesTheAddressAndTheCause) {
  EXPECT_EQ(describeRefusal({255, 255, 255, 255}, AddressRefusal::kBroadcast),
            "255.255.255.255 is the broadcast address");
  EXPECT_EQ(describeRefusal({10, 77, 0, 11}, AddressRefusal::kHeldByReceiver),
            "10.77.0.11 is already the address of another receiver heard");
}

TEST(MacRefusalTest, NamesTheMacAndTheCause) {
  // The lowest bit of a MAC's first byte marks a group address; 0x01 has it set, which makes the
  // byte odd.
  EXPECT_EQ(describeRefusal(MacAddress{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, MacRefusal::kMulticast),
            "01-00-5e-00-00-01 is a multicast address (its first byte is odd)");
}

TEST(SubnetEdgeTextTest, NamesTheEdgeAndTheSubnet) {
  EXPECT_EQ(describeEdge({SubnetEdge::Kind::kBroadcast, {{10, 77, 0, 0}, 24}}),
            "the broadcast address of 10.77.0.0/24");
  // A /12 ends inside the second byte, so this shows a prefix length that is not a whole number of
  // bytes.
  EXPECT_EQ(describeEdge({SubnetEdge::Kind::kNetwork, {{172, 16, 0, 0}, 12}}),
            "the network address of 172.16.0.0/12");
}

}  // namespace
}  // namespace ktu::fleet

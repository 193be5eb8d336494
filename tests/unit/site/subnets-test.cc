// The subnets of this PC and the two addresses of each that name no host.
// Every expected value is typed out by hand.
#include "site/subnets.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace ktu {
namespace {

TEST(SubnetsTest, EachSubnetOfThePcOnceWithItsHostBitsCleared) {
  const std::vector<HostInterface> interfaces{
      {1, "lo", {0x7F000001}, {8}},
      {2, "eth0", {0x0A4D0001, 0x0A4D0002, 0xC0A80105}, {24, 24, 23}},
      {3, "eth1", {}, {}},
      {4, "tun0", {0x0A630001}, {}},  // no prefix length told: left out
  };
  EXPECT_EQ(
      subnetsOf(interfaces),
      (std::vector<Subnet>{{{127, 0, 0, 0}, 8}, {{10, 77, 0, 0}, 24}, {{192, 168, 0, 0}, 23}}));
}

struct EdgeCase {
  Ipv4Address address;
  std::optional<SubnetEdge> expected;
};

TEST(SubnetsTest, TheNetworkAndBroadcastAddressOfEverySubnetAreNamed) {
  const std::vector<Subnet> subnets{{{10, 77, 0, 0}, 24},
                                    {{192, 168, 0, 0}, 23},
                                    {{172, 16, 0, 0}, 12},
                                    {{10, 99, 0, 0}, 31},
                                    {{10, 98, 0, 7}, 32}};
  const auto cases = std::to_array<EdgeCase>({
      {{10, 77, 0, 255}, SubnetEdge{SubnetEdge::Kind::kBroadcast, {{10, 77, 0, 0}, 24}}},
      {{10, 77, 0, 0}, SubnetEdge{SubnetEdge::Kind::kNetwork, {{10, 77, 0, 0}, 24}}},
      {{10, 77, 0, 1}, std::nullopt},
      {{10, 77, 0, 254}, std::nullopt},
      {{10, 77, 1, 255}, std::nullopt},  // another subnet's, not this PC's
      {{192, 168, 1, 255}, SubnetEdge{SubnetEdge::Kind::kBroadcast, {{192, 168, 0, 0}, 23}}},
      {{192, 168, 0, 255}, std::nullopt},  // a host of the /23
      {{192, 168, 1, 0}, std::nullopt},
      {{172, 31, 255, 255}, SubnetEdge{SubnetEdge::Kind::kBroadcast, {{172, 16, 0, 0}, 12}}},
      {{172, 16, 0, 0}, SubnetEdge{SubnetEdge::Kind::kNetwork, {{172, 16, 0, 0}, 12}}},
      {{10, 99, 0, 0}, std::nullopt},  // both addresses of a /31 are hosts
      {{10, 99, 0, 1}, std::nullopt},
      {{10, 98, 0, 7}, std::nullopt},
  });
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(dottedDecimal(c.address));
    EXPECT_EQ(subnetEdgeOf(c.address, subnets), c.expected);
  }
}

}  // namespace
}  // namespace ktu

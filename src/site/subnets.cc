/*
 * Works out the distinct subnets of this PC's interfaces and tells whether an address is the
 * network or broadcast address of one, with the mask arithmetic done in host order.
 */
#include "site/subnets.h"

#include <algorithm>

#include "link/ipv4-address.h"

namespace ktu {
namespace {

// Shifting a 32-bit value by 32 is undefined, so length 0 is handled apart. Length 24 shifts by 8
// and leaves the top 24 bits set. The length must not exceed 32.
constexpr std::uint32_t maskOf(std::uint8_t prefixLength) {
  return prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32U - prefixLength);
}

}  // namespace

std::vector<Subnet> subnetsOf(std::span<const HostInterface> interfaces) {
  std::vector<Subnet> subnets;
  for (const HostInterface& host : interfaces) {
    // Addresses and prefix lengths pair up by position; an address without a length is skipped.
    const std::size_t known = std::min(host.ipv4Addresses.size(), host.ipv4PrefixLengths.size());
    for (std::size_t i = 0; i < known; ++i) {
      const std::uint8_t length = std::min<std::uint8_t>(host.ipv4PrefixLengths[i], 32);
      const Subnet subnet{ipv4FromHostOrder(host.ipv4Addresses[i] & maskOf(length)), length};
      if (std::find(subnets.begin(), subnets.end(), subnet) == subnets.end()) {
        subnets.push_back(subnet);
      }
    }
  }
  return subnets;
}

std::optional<SubnetEdge> subnetEdgeOf(const Ipv4Address& address,
                                       std::span<const Subnet> subnets) {
  const std::uint32_t value = hostOrderOf(address);
  for (const Subnet& subnet : subnets) {
    // A point-to-point /31 and a single host's /32 use every address.
    if (subnet.prefixLength >= 31) {
      continue;
    }
    const std::uint32_t mask = maskOf(subnet.prefixLength);
    const std::uint32_t network = hostOrderOf(subnet.network);
    if ((value & mask) != network) {
      continue;
    }
    if (value == network) {
      return SubnetEdge{SubnetEdge::Kind::kNetwork, subnet};
    }
    // For a /24, ~mask is 255: the broadcast address has all 8 host bits set.
    if (value == (network | ~mask)) {
      return SubnetEdge{SubnetEdge::Kind::kBroadcast, subnet};
    }
  }
  return std::nullopt;
}

}  // namespace ktu

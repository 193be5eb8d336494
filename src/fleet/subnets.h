// The subnets of this PC's interfaces, and the two addresses of each that
// name no single host: its network address and its directed broadcast. A
// unicast to either reaches every host of that subnet, or none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/host-network.h"
#include "receiver/protocol.h"

namespace ktu::fleet {

struct Subnet {
  Ipv4Address network{};
  std::uint8_t prefixLength = 32;
  bool operator==(const Subnet&) const = default;
};

// Each subnet once, in the order the interfaces list their addresses.
std::vector<Subnet> subnetsOf(std::span<const HostInterface> interfaces);

// "the broadcast address of 10.77.0.0/24" or "the network address of
// 10.77.0.0/24" when `address` is one of these in any of `subnets`;
// nothing when it is neither. A /31 or /32 has neither.
std::optional<std::string> subnetEdgeOf(const Ipv4Address& address,
                                        std::span<const Subnet> subnets);

}  // namespace ktu::fleet

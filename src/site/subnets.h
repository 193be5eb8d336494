// The subnets of this PC's interfaces, and the two addresses of each that
// name no single host: its network address and its directed broadcast. A
// unicast to either reaches every host of that subnet, or none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/host-network.h"
#include "receiver/protocol.h"

namespace ktu {

struct Subnet {
  Ipv4Address network{};
  std::uint8_t prefixLength = 32;
  bool operator==(const Subnet&) const = default;
};

// Each subnet once, in the order the interfaces list their addresses.
std::vector<Subnet> subnetsOf(std::span<const HostInterface> interfaces);

// An address that names a whole subnet rather than one host of it.
struct SubnetEdge {
  enum class Kind { kNetwork, kBroadcast };
  Kind kind = Kind::kNetwork;
  Subnet subnet;
  bool operator==(const SubnetEdge&) const = default;
};

// The network or broadcast address of one of `subnets` that `address` is;
// nothing when it is neither. A /31 or /32 has neither.
std::optional<SubnetEdge> subnetEdgeOf(const Ipv4Address& address, std::span<const Subnet> subnets);

}  // namespace ktu

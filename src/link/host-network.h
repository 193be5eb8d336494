// What the tools need to know of this PC's own network, and the one change
// they make to it: its interfaces with their IPv4 addresses, and the removal
// of one neighbour (ARP) entry. One file per platform (host-network-posix.cc:
// getifaddrs and netlink; host-network-win32.cc: the IP helper), chosen in
// CMake. Nothing here sends a datagram.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ktu {

struct HostInterface {
  std::uint32_t index = 0;  // as a received datagram's arrivalInterface gives it
  std::string name;         // "eth0"; on Windows the adapter's friendly name
  // Host order; empty when the interface holds no IPv4 address.
  std::vector<std::uint32_t> ipv4Addresses;
  // The prefix length of each of ipv4Addresses, in the same order: 32 where
  // the platform gave no mask.
  std::vector<std::uint8_t> ipv4PrefixLengths;
  bool loopback = false;
};

// One of an interface's IPv4 addresses with its prefix length.
struct InterfaceAddress {
  std::uint32_t address = 0;  // host order
  int prefixLength = 0;       // 24 for a /24
};

// The IPv4 addresses of `host`, each with its prefix length.
inline std::vector<InterfaceAddress> addressesOf(const HostInterface& host) {
  std::vector<InterfaceAddress> addresses;
  const std::size_t count = std::min(host.ipv4Addresses.size(), host.ipv4PrefixLengths.size());
  for (std::size_t i = 0; i < count; ++i) {
    addresses.push_back({host.ipv4Addresses[i], host.ipv4PrefixLengths[i]});
  }
  return addresses;
}

// Every interface that is up, the loopback one included, each once (an
// address under a label, "eth0:1", counts for its interface), in the order
// the platform lists them. Empty when the platform will not tell. The one
// enumeration of the PC's interfaces: the tools' sends and doctor's
// checks read the same list.
std::vector<HostInterface> hostInterfaces();

// Removes the neighbour entry of `ipv4Address` (host order) on the
// interface `interfaceIndex`, and no other entry, so that the next datagram
// to it asks again for its MAC address. Returns 0 when the entry went or
// there was none (also when the interface is no longer there); else an
// error code above 10000 in the Windows Sockets numbering, or the
// platform's own error number plus 10000 where there is no such code:
// - 10022 for interfaceIndex 0, which names no interface;
// - 10013 without the right to change the table (root or
//   CAP_NET_ADMIN on Linux, an administrator on Windows);
// - 10045 where the platform took the removal and kept the entry (Wine's
//   IP helper does).
// Needs no socket of the caller's; on Linux it opens a netlink socket of
// its own for the one request.
std::int32_t forgetNeighbour(std::uint32_t interfaceIndex, std::uint32_t ipv4Address);

}  // namespace ktu

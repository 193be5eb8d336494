// Strict readers of MAC and IPv4 addresses, and the refusal rules for a
// receiver's new identity. Unlike ktu's console reader, these take one
// exact form only: a script's typo must not become some other address.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "receiver/protocol.h"

namespace ktu {

// Six two-digit hexadecimal numbers, all joined by "-" or all by ":", in
// either case: "00-0a-b5-01-02-ff", "00:0A:B5:01:02:FF".
std::optional<MacAddress> parseMac(std::string_view text);

// Four decimal numbers from 0 to 255 joined by ".". No signs, blanks, hex
// or empty parts, and no leading zeros ("010" reads as 8 to some programs
// and as 10 to others, so it is refused; "0" alone is taken).
std::optional<Ipv4Address> parseIpv4(std::string_view text);

// Why a receiver may not be given an address; kNone when it may.
enum class AddressRefusal {
  kNone,
  kUnspecified,     // 0.0.0.0: no address at all
  kBroadcast,       // 255.255.255.255
  kMulticast,       // 224.0.0.0/4
  kLoopback,        // 127.0.0.0/8: it would answer itself
  kReserved,        // 240.0.0.0/4, the broadcast address apart
  kHeldByReceiver,  // another receiver heard in the window is there
  kThisHost,        // one of this PC's own addresses
};

// The rules that need nothing but the address itself.
AddressRefusal refusalOfAddress(const Ipv4Address& address);

// All the rules. `othersAddresses` holds the source and the reported
// addresses of every other receiver heard; `ownAddresses` this PC's.
AddressRefusal refusalOfNewAddress(const Ipv4Address& address,
                                   std::span<const Ipv4Address> othersAddresses,
                                   std::span<const Ipv4Address> ownAddresses);

// Why a receiver may not be given a MAC address; kNone when it may.
enum class MacRefusal {
  kNone,
  kZero,       // 00-00-00-00-00-00: no address at all
  kBroadcast,  // ff-ff-ff-ff-ff-ff
  kMulticast,  // the lowest bit of the first byte set: a group, not a station
};
MacRefusal refusalOfMac(const MacAddress& mac);

// Whether another receiver heard already has `mac`: a second receiver with
// it could then no longer be told apart.
bool isMacTaken(const MacAddress& mac, std::span<const MacAddress> othersMacs);

}  // namespace ktu

/*
 * Builds the sentences that tell a user why an address was refused, which edge of a subnet it is,
 * or where a target was found. Each function formats the address first and puts the reason after
 * it; they share no state.
 */
#include "records/address-texts.h"

namespace ktu {

std::string describeRefusal(const Ipv4Address& address, AddressRefusal refusal) {
  const std::string text = dottedDecimal(address);
  switch (refusal) {
    case AddressRefusal::kNone:
      // kNone leaves the switch for the last return, which says that the address is taken, so
      // callers must pass a real refusal.
      break;
    case AddressRefusal::kUnspecified:
      return text + " is no address: the receiver would have none";
    case AddressRefusal::kBroadcast:
      return text + " is the broadcast address";
    case AddressRefusal::kMulticast:
      return text + " is a multicast address";
    case AddressRefusal::kLoopback:
      return text + " is a loopback address: the receiver would answer itself";
    case AddressRefusal::kReserved:
      return text + " is a reserved address (240.0.0.0/4), which hosts do not take";
    case AddressRefusal::kHeldByReceiver:
      return text + " is already the address of another receiver heard";
    case AddressRefusal::kThisHost:
      return text + " is one of this PC's own addresses: the receiver would be lost to it";
  }
  return text + " is taken";
}

std::string describeRefusal(const MacAddress& mac, MacRefusal refusal) {
  const std::string text = hyphenatedHex(mac);
  switch (refusal) {
    case MacRefusal::kNone:
      break;
    case MacRefusal::kZero:
      return text + " is no MAC address: the receiver would have none";
    case MacRefusal::kBroadcast:
      return text + " is the broadcast address";
    case MacRefusal::kMulticast:
      // The lowest bit of a MAC's first byte marks a group address: 01 is odd, 02 is not. The
      // broadcast address has an odd first byte too, hence its own case.
      return text + " is a multicast address (its first byte is odd)";
  }
  return text + " is taken";
}

std::string describeEdge(const SubnetEdge& edge) {
  std::string name =
      dottedDecimal(edge.subnet.network) + "/" + std::to_string(edge.subnet.prefixLength);
  switch (edge.kind) {
    case SubnetEdge::Kind::kNetwork:
      return "the network address of " + name;
    case SubnetEdge::Kind::kBroadcast:
      return "the broadcast address of " + name;
  }
  return name;
}

// Unlike the other texts here, this one is a whole line with its program prefix and newline.
std::string workedAtNewAddressLine(const MacAddress& mac, const Ipv4Address& now,
                                   const Ipv4Address& before) {
  return "ktu-fleet: " + hyphenatedHex(mac) + ": it now reports from " + dottedDecimal(now) +
         ", not " + dottedDecimal(before) + ": worked there\n";
}

}  // namespace ktu

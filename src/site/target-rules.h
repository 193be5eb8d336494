// Whether a receiver heard may be worked: the rules that keep a request
// from reaching another receiver than the one named. Each refusal comes
// back as its reason and the facts that show it; the front end words it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "receiver/protocol.h"
#include "site/addresses.h"
#include "site/report-watch.h"
#include "site/sightings.h"
#include "site/subnets.h"

namespace ktu {

// What the work on a target needs of it.
struct TargetNeeds {
  // It must be able to answer; false for reading what was heard.
  bool answer = true;
  // Its requests go by unicast to its address; false for a broadcast that
  // the selection narrows to one MAC (set-IP), which no address can mislead.
  bool unicast = true;
  std::optional<Ipv4Address> newAddress;  // it is to take this address
  std::optional<MacAddress> newMac;       // it is to take this MAC
};

struct TargetRefusal {
  enum class Reason {
    kAmbiguousMac,   // its MAC heard from `sources` (the first its own)
    kUnreachable,    // heard on `interfaceName`, where this PC holds no IPv4 address
    kNoAddress,      // its reports come from 0.0.0.0
    kSubnetEdge,     // `address` is `edge` of one of this PC's subnets
    kAddressShared,  // `address` heard from `macs` too
    kNewAddress,     // the new address is refused for `addressRefusal`
    kNewMacTaken,    // the new MAC is another receiver's
    // At its turn, by the reports heard since listening began:
    kSharedSinceListening,  // `address` heard from `macs` too
    kMovedToNoAddress,      // its latest report came from 0.0.0.0
    kMovedToSubnetEdge,     // ... from `movedTo`, `edge` of a subnet
    kMovedToShared,         // ... from `movedTo`, where `macs` were heard too
  };
  Reason reason = Reason::kAmbiguousMac;
  Ipv4Address address{};  // where it was heard
  Ipv4Address movedTo{};  // the kMovedTo... reasons: where its latest report came from
  std::vector<Ipv4Address> sources;
  std::string interfaceName;
  std::optional<SubnetEdge> edge;
  std::vector<MacAddress> macs;
  AddressRefusal addressRefusal = AddressRefusal::kNone;
};

// Why `sighting` may not be worked as `needs` say, with `heard` all that
// listening heard; nothing when it may.
// This PC's own IPv4 addresses, on every interface.
std::vector<Ipv4Address> ownAddresses(std::span<const HostInterface> interfaces);

std::optional<TargetRefusal> refusalOfTarget(const Sighting& sighting, const Sightings& heard,
                                             const TargetNeeds& needs);

// The target as it stands at its turn, just before its first datagram: the
// work goes where its latest report came from, and only where no other MAC
// was heard from since listening began. One that moved is worked at its
// new address; one that cannot be worked is refused.
std::variant<Sighting, TargetRefusal> targetAtItsTurn(const Sighting& heard,
                                                      const ReportWatch& reports,
                                                      std::span<const Subnet> subnets);

}  // namespace ktu

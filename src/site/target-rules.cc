/*
 * Decides whether a heard receiver may be worked, at two moments. refusalOfTarget judges by the
 * listening: first the sighting itself, then its address against the subnets and the other
 * sightings, then a new address or MAC it is to take. targetAtItsTurn looks again at the reports
 * in the ReportWatch, and gives back the sighting, moved to its latest source where needed, or a
 * refusal. In both the first rule that applies decides, and the refusal carries the facts behind
 * it.
 */
#include "site/target-rules.h"

namespace ktu {
namespace {

// Every address that a receiver other than `mac` was heard from or reports.
std::vector<Ipv4Address> othersAddresses(const Sightings& heard, const MacAddress& mac) {
  std::vector<Ipv4Address> addresses;
  for (const Sighting& other : heard.all()) {
    if (other.record.mac != mac) {
      // Duplicates stay in the list: a receiver with 2 further sources adds 4 entries, even when
      // its source and reported address agree.
      addresses.push_back(other.record.address);
      addresses.push_back(other.record.reportedIp);
      addresses.insert(addresses.end(), other.otherSources.begin(), other.otherSources.end());
    }
  }
  return addresses;
}

// The target's own MAC is left out, so that it is not held to be taken by the target itself.
std::vector<MacAddress> othersMacs(const Sightings& heard, const MacAddress& mac) {
  std::vector<MacAddress> macs;
  for (const Sighting& other : heard.all()) {
    if (other.record.mac != mac) {
      macs.push_back(other.record.mac);
    }
  }
  return macs;
}

// Fills what the refusals have in common; the caller adds the facts its reason needs. The address
// is the one recorded in the sighting, also when the refusal is about a move.
TargetRefusal refusal(TargetRefusal::Reason reason, const Sighting& sighting) {
  TargetRefusal refused;
  refused.reason = reason;
  refused.address = sighting.record.address;
  return refused;
}

// What no work may be done to: a MAC heard from two addresses, a receiver
// that cannot answer, or one without an address.
std::optional<TargetRefusal> refusalOfSighting(const Sighting& sighting, const TargetNeeds& needs) {
  // Tested before needs.answer, so an ambiguous MAC is refused even for reading what was heard.
  if (sighting.ambiguous()) {
    TargetRefusal refused = refusal(TargetRefusal::Reason::kAmbiguousMac, sighting);
    refused.sources.push_back(sighting.record.address);
    refused.sources.insert(refused.sources.end(), sighting.otherSources.begin(),
                           sighting.otherSources.end());
    return refused;
  }
  if (!needs.answer) {
    return std::nullopt;  // reading what was heard needs no answer
  }
  if (!sighting.reachable) {
    TargetRefusal refused = refusal(TargetRefusal::Reason::kUnreachable, sighting);
    refused.interfaceName = sighting.record.interfaceName;
    return refused;
  }
  // A broadcast goes on without an address, since only unicast requests are sent to it.
  if (!sighting.hasAddress() && needs.unicast) {
    return refusal(TargetRefusal::Reason::kNoAddress, sighting);
  }
  return std::nullopt;
}

// What a unicast request may not go to: an address that reaches more than
// the one receiver. A broadcast narrowed by the selection to one MAC is the
// remedy for both, and is not held back by them.
std::optional<TargetRefusal> refusalOfAddressHeard(const Sighting& sighting, const Sightings& heard,
                                                   const TargetNeeds& needs) {
  if (!needs.answer || !needs.unicast || !sighting.hasAddress()) {
    return std::nullopt;
  }
  const Ipv4Address address = sighting.record.address;
  const std::vector<Subnet> subnets = subnetsOf(heard.interfaces());
  if (const auto edge = subnetEdgeOf(address, subnets)) {
    TargetRefusal refused = refusal(TargetRefusal::Reason::kSubnetEdge, sighting);
    refused.edge = edge;
    return refused;
  }
  std::vector<MacAddress> sharing;
  for (const Sighting& other : heard.all()) {
    // heardFrom also matches the other receiver's further sources, so one report from this address
    // is enough while that list has room. Its reportedIp does not count here, unlike in
    // othersAddresses.
    if (other.record.mac != sighting.record.mac && other.heardFrom(address)) {
      sharing.push_back(other.record.mac);
    }
  }
  if (!sharing.empty()) {
    TargetRefusal refused = refusal(TargetRefusal::Reason::kAddressShared, sighting);
    refused.macs = std::move(sharing);
    return refused;
  }
  return std::nullopt;
}

}  // namespace

std::vector<Ipv4Address> ownAddresses(std::span<const HostInterface> interfaces) {
  std::vector<Ipv4Address> addresses;
  for (const HostInterface& host : interfaces) {
    for (const std::uint32_t address : host.ipv4Addresses) {
      addresses.push_back(ipv4FromHostOrder(address));
    }
  }
  return addresses;
}

// A target that breaks several rules shows only the first. The new address and MAC are judged
// whatever needs.answer and needs.unicast say.
std::optional<TargetRefusal> refusalOfTarget(const Sighting& sighting, const Sightings& heard,
                                             const TargetNeeds& needs) {
  if (auto refused = refusalOfSighting(sighting, needs)) {
    return refused;
  }
  if (auto refused = refusalOfAddressHeard(sighting, heard, needs)) {
    return refused;
  }
  if (needs.newAddress) {
    // The new address is held against what other receivers use or report and against this PC's own
    // addresses. The target's present address is not among the others' unless another receiver
    // shares it.
    const AddressRefusal why =
        refusalOfNewAddress(*needs.newAddress, othersAddresses(heard, sighting.record.mac),
                            ownAddresses(heard.interfaces()));
    if (why != AddressRefusal::kNone) {
      TargetRefusal refused = refusal(TargetRefusal::Reason::kNewAddress, sighting);
      refused.addressRefusal = why;
      return refused;
    }
  }
  if (needs.newMac && isMacTaken(*needs.newMac, othersMacs(heard, sighting.record.mac))) {
    return refusal(TargetRefusal::Reason::kNewMacTaken, sighting);
  }
  return std::nullopt;
}

std::variant<Sighting, TargetRefusal> targetAtItsTurn(const Sighting& heard,
                                                      const ReportWatch& reports,
                                                      std::span<const Subnet> subnets) {
  const MacAddress& mac = heard.record.mac;
  const std::optional<HeardReport> latest = reports.latestOf(mac);
  // A MAC with no report in the watch is treated as not moved: its old address stands, provided no
  // other MAC was heard from there.
  if (!latest || latest->source == heard.record.address) {
    std::vector<MacAddress> others = reports.othersFrom(heard.record.address, mac);
    if (!others.empty()) {
      TargetRefusal refused = refusal(TargetRefusal::Reason::kSharedSinceListening, heard);
      refused.macs = std::move(others);
      return refused;
    }
    // Returned as first heard; the fields of the latest report are not copied in.
    return heard;
  }
  // Its latest report came from elsewhere: never the old address, where
  // another receiver may be now.
  const auto moved = [&](TargetRefusal::Reason reason) {
    // Reading latest is valid here because the branch above returns whenever it is empty.
    TargetRefusal refused = refusal(reason, heard);
    refused.movedTo = latest->source;
    return refused;
  };
  if (latest->source == Ipv4Address{}) {
    return moved(TargetRefusal::Reason::kMovedToNoAddress);
  }
  // The new source has not been through refusalOfTarget, so the subnet and sharing rules are
  // applied to it here.
  if (const auto edge = subnetEdgeOf(latest->source, subnets)) {
    TargetRefusal refused = moved(TargetRefusal::Reason::kMovedToSubnetEdge);
    refused.edge = edge;
    return refused;
  }
  if (std::vector<MacAddress> others = reports.othersFrom(latest->source, mac); !others.empty()) {
    TargetRefusal refused = moved(TargetRefusal::Reason::kMovedToShared);
    refused.macs = std::move(others);
    return refused;
  }
  // Address, reported address and receiver change together, so that the record and the engine's
  // view name the same place. The rest, such as versions, interface name and reachability, stays
  // as the listening found it.
  Sighting resolved = heard;
  resolved.record.address = latest->source;
  resolved.record.reportedIp = latest->reportedIp;
  resolved.receiver = latest->receiver;
  return resolved;
}

}  // namespace ktu

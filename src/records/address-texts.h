// What the front ends say of an address that the rules refuse, for the one
// line on standard error or the record's error.
#pragma once

#include <string>

#include "receiver/protocol.h"
#include "site/addresses.h"
#include "site/subnets.h"

namespace ktu {

// "255.255.255.255 is the broadcast address". REQUIRES: refusal != kNone.
std::string describeRefusal(const Ipv4Address& address, AddressRefusal refusal);

// "ff-ff-ff-ff-ff-ff is the broadcast address". REQUIRES: refusal != kNone.
std::string describeRefusal(const MacAddress& mac, MacRefusal refusal);

// "the broadcast address of 10.77.0.0/24", "the network address of
// 10.77.0.0/24".
std::string describeEdge(const SubnetEdge& edge);

// "ktu-fleet: MAC: it now reports from NOW, not BEFORE: worked there\n", of
// a target found at a new address at its turn.
std::string workedAtNewAddressLine(const MacAddress& mac, const Ipv4Address& now,
                                   const Ipv4Address& before);

}  // namespace ktu

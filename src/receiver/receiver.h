// One receiver as a program works with it.
#pragma once

#include "link/endpoint.h"
#include "link/ipv4-address.h"
#include "receiver/protocol.h"

namespace ktu {

struct Receiver {
  // Where it answers from: the source of its datagrams.
  Ipv4Address address{};
  // As its last report read gave it.
  MacAddress mac{};
  // The way back to it, learned from every datagram accepted from it.
  SendPath path;
};

}  // namespace ktu

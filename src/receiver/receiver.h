// One receiver as a program works with it.
#pragma once

#include <string>

#include "link/endpoint.h"
#include "receiver/protocol.h"

namespace ktu {

struct Receiver {
  // Dotted decimal: where it answers from, the source of its datagrams.
  std::string address;
  // As its last report read gave it.
  MacAddress mac{};
  // The way back to it, learned from every datagram accepted from it.
  SendPath path;
};

}  // namespace ktu

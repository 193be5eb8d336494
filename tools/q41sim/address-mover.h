// Moves the receiver to a new IPv4 address on its own interface, through the
// system's `ip` utility, started directly with an argument list (no shell).
#pragma once

#include <string>

#include "receiver/protocol.h"
#include "stack.h"
#include "wire-log.h"

namespace q41sim {

class IpUtilityMover final : public AddressMover {
 public:
  IpUtilityMover(std::string interfaceName, unsigned prefixLength, WireLog& log)
      : interface_(std::move(interfaceName)), prefixLength_(prefixLength), log_(log) {}

  // Adds `to`, then removes `from`. True when the new address is in place.
  bool move(const ktu::Ipv4Address& from, const ktu::Ipv4Address& to) override;

 private:
  bool runIp(std::string_view verb, const ktu::Ipv4Address& address);

  std::string interface_;
  unsigned prefixLength_;
  WireLog& log_;
};

}  // namespace q41sim

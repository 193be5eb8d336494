// lwIP, run in this process on a TAP device: the receiver's address, its
// ARP, IP and UDP are lwIP's, as on an embedded receiver, and the network
// namespace around it only carries the device.
#pragma once

#include <memory>

#include "options.h"
#include "stack.h"
#include "wire-log.h"

namespace q41sim {

// Attaches lwIP to the TAP device options.interfaceName, which must exist
// in this network namespace, and gives it options.ip/prefixLength and
// options.mac. None, with the reason on standard error, when it cannot.
std::unique_ptr<Stack> lwipStack(const Options& options, WireLog& log);

}  // namespace q41sim

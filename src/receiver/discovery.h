// Finding receivers by their status reports, and selecting one.
#pragma once

#include <cstdint>
#include <optional>

#include "link/datagram.h"
#include "link/endpoint.h"
#include "link/exchange.h"
#include "link/ipv4-address.h"
#include "receiver/receiver.h"

namespace ktu {

// Waits for a status report: a datagram from PORT_STATUS, from any sender,
// or from `from` alone when it is given. What else comes is dropped.
ExchangeResult awaitStatusReport(Endpoint& endpoint, Datagram& report,
                                 std::optional<Ipv4Address> from = std::nullopt);

// The receiver that sent `report`, a status report `endpoint` took in: its
// source address, the MAC the report gives, and the way back it came by.
// REQUIRES: the report was received (length not -1).
Receiver receiverOfReport(Endpoint& endpoint, const Datagram& report);

// Broadcasts the selection message with `receiver`'s MAC, once, by its
// path: the receiver's segment and the PC's address in its subnet, also on
// a PC with no default route or with its default route on another network.
// Returns the send's result.
std::int32_t broadcastSelection(Endpoint& endpoint, const Receiver& receiver);

}  // namespace ktu

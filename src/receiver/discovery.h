// Finding the receiver at start-up, and showing its status reports.
#pragma once

#include <cstdint>

#include "link/datagram.h"
#include "receiver/protocol.h"

namespace ktu {

class Console;

// The selected receiver's MAC, refreshed by every report shown; all zero
// until the first one.
extern MacAddress receiverMac;

// Opens the endpoint and waits until a status report arrives, selects its
// sender, shows it and broadcasts the selection message. Returns 0 then, or
// 1 when the endpoint could not be opened. Tests pass a short time-out.
int discoverReceiver(Console& console, std::int32_t receiveTimeoutMs = RECEIVE_TIMEOUT_MS);

// Shows the next datagram that reaches the endpoint as a status report.
void cmdStatus(Console& console);

// Writes the report's five lines and copies its MAC into receiverMac.
void printStatusReport(Console& console, const Datagram& report);

}  // namespace ktu

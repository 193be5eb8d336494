// Finding the receiver at start-up, and showing its status reports.
#pragma once

#include <cstdint>

#include "link/datagram.h"

namespace ktu {

class Console;

// Opens the endpoint and waits until a status report arrives, selects its
// sender, shows it and broadcasts the selection message. Returns 0 then, or
// 1 when the endpoint could not be opened. Tests pass a short time-out.
int discoverReceiver(Console& console, std::int32_t receiveTimeoutMs = RECEIVE_TIMEOUT_MS);

// Shows the next datagram that reaches the endpoint as a status report.
void cmdStatus(Console& console);

// Writes the report's five lines and copies its MAC into receiverMac.
void printStatusReport(Console& console, const Datagram& report);

}  // namespace ktu

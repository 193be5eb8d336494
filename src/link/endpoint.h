// The tool's one UDP endpoint and its four operations. They print nothing
// and return a byte count (0 for openLink) or an error code above 10000.
#pragma once

#include <cstdint>

#include "link/datagram.h"
#include "link/udp-socket.h"

namespace ktu {

// Process-wide; holds no socket until discovery opens it, and closes it when
// the process ends.
extern UdpSocket linkSocket;

// Binds `localPort` on all local addresses, with broadcasts permitted,
// blocking receives and a receive time-out, and with each datagram's
// arrival interface reported. Closes any socket opened before.
std::int32_t openLink(std::uint16_t localPort, std::int32_t receiveTimeoutMs);

// The next datagram from any sender into `record`, which the caller owns.
// On failure `length` is -1 and the peer fields keep their values. A
// receive interrupted by a signal, as after a stop and continue, is made
// again.
std::int32_t receiveDatagram(Datagram& record);

// Reads and drops every datagram queued at the endpoint, without waiting
// for one. Returns how many went.
int discardQueuedDatagrams();

// From now on every datagram, broadcasts included, leaves by the interface
// on which `received` came in, and from the local address it came to (on
// an interface with several, the one its sender can answer). Sends
// nothing; a path that has gone is forgotten by the next send, which then
// follows the routing table. Returns 0 or an error code.
std::int32_t takeSendPathFrom(const Datagram& received);

// Payload bytes 0 to length - 1 to record.peerAddress at record.peerPort;
// to 0.0.0.0 nothing is sent (wsa::kAddressNotAvailable).
std::int32_t sendToReceiver(const Datagram& record);

// The same to 255.255.255.255; peerAddress is not looked at.
std::int32_t broadcastDatagram(const Datagram& record);

}  // namespace ktu

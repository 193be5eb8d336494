// The receiver ktu works with, and ktu's names for the link operations on
// it: each is the engine's operation on toolEndpoint() and
// selectedReceiver, and prints what ktu has always printed.
#pragma once

#include <cstdint>
#include <optional>

#include "link/datagram.h"
#include "link/exchange.h"
#include "link/ipv4-address.h"
#include "receiver/protocol.h"
#include "receiver/receiver.h"

namespace ktu {

class Console;

// The receiver selected by discovery; zero address and MAC until then.
// Process-wide.
extern Receiver selectedReceiver;
// Its address, written by discovery and by ip.
extern Ipv4Address& receiverAddress;
// Its MAC, refreshed by every report shown.
extern MacAddress& receiverMac;

// The endpoint's operations on toolEndpoint(); sends go by the selected
// receiver's path.
std::int32_t openLink(std::uint16_t localPort, std::int32_t receiveTimeoutMs);
std::int32_t receiveDatagram(Datagram& record);
int discardQueuedDatagrams();
std::int32_t sendToReceiver(const Datagram& record);
std::int32_t broadcastDatagram(const Datagram& record);
// Later sends go back the way `received`, a datagram from the selected
// receiver, came.
void takeSendPathFrom(const Datagram& received);

// Writes the line of a failed wait: "Receive Socket Error = %d\n" or
// "Message reply not received!\n". REQUIRES: the wait failed.
void printExchangeFailure(Console& console, const ExchangeResult& result);

// The exchange as ktu prints it: 0 when the reply is in `reply`, 1 when
// the wait failed, its line written.
int awaitReply(Console& console, Datagram& reply, std::uint16_t port,
               std::optional<Ipv4Address> expectedSender = std::nullopt);
// To receiverAddress at `port`, the reply awaited from there; an accepted
// reply updates the selected receiver's path.
int sendRequest(Console& console, Datagram& reply, Datagram& request, std::uint16_t port,
                std::int32_t length);

}  // namespace ktu

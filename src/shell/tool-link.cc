/*
 * Holds the selected receiver and passes each link operation to toolEndpoint(), adding the
 * receiver's send path where one is needed. The two exchange functions turn a result into 0 or 1
 * and write the line of a failed wait.
 */
#include "shell/tool-link.h"

#include <string>

#include "console/console.h"
#include "shell/tool-endpoint.h"

namespace ktu {

Receiver selectedReceiver;
// This and receiverMac are aliases into selectedReceiver, not copies: writing either changes the
// receiver that sendRequest addresses. They must stay defined after selectedReceiver.
Ipv4Address& receiverAddress = selectedReceiver.address;
MacAddress& receiverMac = selectedReceiver.mac;

std::int32_t openLink(std::uint16_t localPort, std::int32_t receiveTimeoutMs) {
  return toolEndpoint().open(localPort, receiveTimeoutMs);
}

std::int32_t receiveDatagram(Datagram& record) {
  return toolEndpoint().receive(record);
}

int discardQueuedDatagrams() {
  return toolEndpoint().discardQueued();
}

std::int32_t sendToReceiver(const Datagram& record) {
  return toolEndpoint().send(record, selectedReceiver.path);
}

std::int32_t broadcastDatagram(const Datagram& record) {
  return toolEndpoint().broadcast(record, selectedReceiver.path);
}

void takeSendPathFrom(const Datagram& received) {
  learnSendPath(toolEndpoint(), received, selectedReceiver.path);
}

// Any other end writes nothing, so a caller cannot count on a line for every result.
void printExchangeFailure(Console& console, const ExchangeResult& result) {
  if (result.end == ExchangeResult::End::kSocketError) {
    console.write("Receive Socket Error = " + std::to_string(result.socketError) + "\n");
  } else if (result.end == ExchangeResult::End::kTooManyUnrelated) {
    console.write("Message reply not received!\n");
  }
}

namespace {

int printedResult(Console& console, const ExchangeResult& result) {
  if (!result.accepted()) {
    printExchangeFailure(console, result);
    return 1;
  }
  return 0;
}

}  // namespace

int awaitReply(Console& console, Datagram& reply, std::uint16_t port,
               std::optional<Ipv4Address> expectedSender) {
  return printedResult(console, awaitDatagram(toolEndpoint(), reply, port, expectedSender));
}

// receiverAddress and the path are read at the call, so a changed selection takes effect from the
// next request.
int sendRequest(Console& console, Datagram& reply, Datagram& request, std::uint16_t port,
                std::int32_t length) {
  return printedResult(console, exchangeRequest(toolEndpoint(), reply, request, receiverAddress,
                                                selectedReceiver.path, port, length));
}

}  // namespace ktu

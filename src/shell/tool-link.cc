#include "shell/tool-link.h"

#include <string>

#include "console/console.h"
#include "shell/tool-endpoint.h"

namespace ktu {

Receiver selectedReceiver;
std::string& receiverAddress = selectedReceiver.address;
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

bool printExchangeFailure(Console& console, const ExchangeResult& result) {
  switch (result.end) {
    case ExchangeResult::End::kAccepted:
      return false;
    case ExchangeResult::End::kSocketError:
      console.write("Receive Socket Error = " + std::to_string(result.socketError) + "\n");
      return true;
    case ExchangeResult::End::kTooManyUnrelated:
      console.write("Message reply not received!\n");
      return true;
  }
  return true;
}

int awaitReply(Console& console, Datagram& reply, std::uint16_t port,
               std::optional<std::string_view> expectedSender) {
  return printExchangeFailure(console, awaitDatagram(toolEndpoint(), reply, port, expectedSender))
             ? 1
             : 0;
}

int sendRequest(Console& console, Datagram& reply, Datagram& request, std::uint16_t port,
                std::int32_t length) {
  const ExchangeResult result = exchangeRequest(toolEndpoint(), reply, request, receiverAddress,
                                                selectedReceiver.path, port, length);
  return printExchangeFailure(console, result) ? 1 : 0;
}

}  // namespace ktu

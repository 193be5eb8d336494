#include "link/exchange.h"

#include <string>

#include "console/console.h"
#include "link/endpoint.h"

namespace ktu {

std::string receiverAddress;

int awaitReply(Console& console, Datagram& reply, std::uint16_t port,
               std::optional<std::string_view> expectedSender) {
  for (int receives = 0; receives < AWAIT_ATTEMPTS; ++receives) {
    const std::int32_t result = receiveDatagram(reply);
    if (isSocketError(result)) {
      console.write("Receive Socket Error = " + std::to_string(result) + "\n");
      return 1;
    }
    // Both addresses are formatted by the same receive, so text equality is
    // address equality.
    if (reply.peerPort == port && (!expectedSender || reply.peerAddress == *expectedSender)) {
      // Whatever is accepted comes from the receiver, or from the one that
      // is about to become it: later sends go back the way it came, so an
      // adapter plugged in again or a second address is followed at once.
      static_cast<void>(takeSendPathFrom(reply));
      return 0;
    }
  }
  console.write("Message reply not received!\n");
  return 1;
}

int sendRequest(Console& console, Datagram& reply, Datagram& request, std::uint16_t port,
                std::int32_t length) {
  request.peerPort = port;
  request.peerAddress = receiverAddress;
  request.length = length;
  // What came before the request cannot be its reply: a late reply to an
  // earlier one, or the second copy of a duplicated one, would otherwise
  // answer this request in its place. Status reports come again soon.
  discardQueuedDatagrams();
  static_cast<void>(sendToReceiver(request));  // a lost send shows as a missing reply
  return awaitReply(console, reply, port, receiverAddress);
}

}  // namespace ktu

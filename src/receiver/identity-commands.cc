#include "receiver/identity-commands.h"

#include <string>

#include "link/datagram.h"
#include "link/endpoint.h"
#include "link/exchange.h"
#include "receiver/address-reader.h"
#include "receiver/discovery.h"
#include "receiver/protocol.h"
#include "shell/console.h"

namespace ktu {
void cmdMac(Console& console) {
  MacAddress mac{};
  if (readAddressNumbers(console, 16, '-', mac) != static_cast<int>(mac.size())) {
    console.write("\nInvalid MAC address.\n");
    return;
  }
  console.write("\n");
  Datagram request;
  Datagram reply;
  const auto length = static_cast<std::int32_t>(writeMacMessage(request.payload, mac));
  if (sendRequest(console, reply, request, PORT_SET_MAC, length) != 0) {
    return;
  }
  // A reply shorter than two bytes reads as code 0: accepted, like any code
  // but the two refusals.
  const std::uint16_t code = replyCode(reply.payload, static_cast<std::size_t>(reply.length));
  if (code == REPLY_MAC_LOCKED) {
    console.write("MAC address is write protected.\n");
    return;
  }
  if (code == REPLY_MAC_REJECTED) {
    console.write("This not a valid Talvo MAC address.\n");
    return;
  }
  console.runSystemCommand(SystemCommand::kDeleteArpCache);
  cmdStatus(console);
}

void cmdIp(Console& console) {
  Ipv4Address address{};
  if (readAddressNumbers(console, 10, '.', address) != static_cast<int>(address.size())) {
    console.write("\nInvalid IP address.\n");
    return;
  }
  console.write("\n");
  Datagram request;
  Datagram reply;
  request.peerPort = PORT_SET_IP;
  request.length = static_cast<std::int32_t>(writeSetIpMessage(request.payload, address));
  discardQueuedDatagrams();  // as before every request: nothing queued is its answer
  static_cast<void>(broadcastDatagram(request));
  // The answer may come from any host: a receiver may answer from its old
  // address, before it moves or when it refuses the new one. Whoever
  // answers becomes the receiver; the protocol has no authentication.
  if (awaitReply(console, reply, PORT_SET_IP) != 0) {
    console.write("\nFailed to change IP address.\n");
    return;
  }
  receiverAddress = reply.peerAddress;
  cmdStatus(console);
}

}  // namespace ktu

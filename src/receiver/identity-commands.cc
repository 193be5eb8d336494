#include "receiver/identity-commands.h"

#include <span>
#include <string>
#include <string_view>

#include "console/console.h"
#include "link/datagram.h"
#include "link/endpoint.h"
#include "link/exchange.h"
#include "receiver/address-reader.h"
#include "receiver/discovery.h"
#include "receiver/protocol.h"

namespace ktu {
namespace {

// Reads all of `bytes`' numbers from the input. A short address is
// refused with `invalid` between line ends; a whole one is followed by a
// line end before anything is sent.
bool readWholeAddress(Console& console, int radix, char separator, std::span<std::uint8_t> bytes,
                      std::string_view invalid) {
  if (readAddressNumbers(console, radix, separator, bytes) != static_cast<int>(bytes.size())) {
    console.write("\n");
    console.write(invalid);
    console.write("\n");
    return false;
  }
  console.write("\n");
  return true;
}

}  // namespace

void cmdMac(Console& console) {
  MacAddress mac{};
  if (!readWholeAddress(console, 16, '-', mac, "Invalid MAC address.")) {
    return;
  }
  Datagram request;
  Datagram reply;
  const auto length = static_cast<std::int32_t>(writeMacMessage(request.payload, mac));
  if (sendRequest(console, reply, request, PORT_SET_MAC, length) != 0) {
    return;
  }
  // A reply shorter than two bytes reads as code 0: accepted, like any code
  // but the two refusals.
  const std::uint16_t code = replyCode(reply.payload, reply.received());
  if (code == REPLY_MAC_LOCKED) {
    console.write("MAC address is write protected.\n");
    return;
  }
  if (code == REPLY_MAC_REJECTED) {
    // Worded as ever: the console texts are the tool's interface, and scripts match them.
    console.write("This not a valid Talvo MAC address.\n");
    return;
  }
  console.runSystemCommand(SystemCommand::kDeleteArpCache);
  cmdStatus(console);
}

void cmdIp(Console& console) {
  Ipv4Address address{};
  if (!readWholeAddress(console, 10, '.', address, "Invalid IP address.")) {
    return;
  }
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

// The receiver's one-reply requests, as request-table.h has them: each
// sends once, awaits one reply and says what came; none prints or decides
// what the code means to the user.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "link/endpoint.h"
#include "link/exchange.h"
#include "receiver/protocol.h"
#include "receiver/receiver.h"
#include "receiver/request-table.h"

namespace ktu {

// What a request's payload is made of; each row reads only its own fields.
struct RequestArguments {
  MacAddress mac{};                    // Payload::kMacAddress
  Ipv4Address address{};               // Payload::kIpv4Address
  std::uint16_t loadSession = 0;       // Payload::kFirmwareBlock
  std::uint16_t blockSequence = 0;     // Payload::kFirmwareBlock
  std::span<const std::uint8_t> data;  // Payload::kFirmwareBlock: 1 to BLOCK_SIZE bytes
};

inline RequestArguments macArgument(const MacAddress& mac) {
  RequestArguments arguments;
  arguments.mac = mac;
  return arguments;
}
inline RequestArguments addressArgument(const Ipv4Address& address) {
  RequestArguments arguments;
  arguments.address = address;
  return arguments;
}
inline RequestArguments blockArguments(std::uint16_t loadSession, std::uint16_t blockSequence,
                                       std::span<const std::uint8_t> data) {
  RequestArguments arguments;
  arguments.loadSession = loadSession;
  arguments.blockSequence = blockSequence;
  arguments.data = data;
  return arguments;
}

// Writes the payload of `request`; returns its length.
std::size_t writeRequest(std::span<std::uint8_t> payload, Request request,
                         const RequestArguments& arguments);

struct RequestOutcome {
  ExchangeResult exchange;
  // The reply's first word, when the exchange accepted one; a reply
  // shorter than two bytes reads as 0.
  std::uint16_t replyCode = 0;
  // When accepted: the address the reply came from. Set-IP's answer may
  // come from any host; any other reply comes from the receiver's address.
  Ipv4Address answeredFrom{};
};

// Sends `request` to `receiver` as its row says and awaits the reply from
// the request's port; an accepted reply updates receiver.path. A set-MAC
// leaves receiver.mac as it was: the receiver's next report tells what it
// took. An answer to a broadcast request (set-IP) may come from any host,
// and the protocol has no authentication: whoever answers becomes the
// receiver, receiver.address and receiver.path then naming that host.
RequestOutcome sendRequest(Endpoint& endpoint, Receiver& receiver, Request request,
                           const RequestArguments& arguments = {});

}  // namespace ktu

// The receiver's one-reply requests: erase, erase configuration, run,
// set-MAC and set-IP. Each sends once, awaits one reply and says what
// came; none prints or decides what the code means to the user.
#pragma once

#include <cstdint>

#include "link/endpoint.h"
#include "link/exchange.h"
#include "receiver/protocol.h"
#include "receiver/receiver.h"

namespace ktu {

struct RequestOutcome {
  ExchangeResult exchange;
  // The reply's first word, when the exchange accepted one; a reply
  // shorter than two bytes reads as 0.
  std::uint16_t replyCode = 0;
  // When accepted: the address the reply came from. Set-IP's answer may
  // come from any host; any other reply comes from the receiver's address.
  Ipv4Address answeredFrom{};
};

// Each sends its request code to `receiver` and awaits the reply from the
// request's port; an accepted reply updates receiver.path.
RequestOutcome eraseApplication(Endpoint& endpoint, Receiver& receiver);
RequestOutcome eraseConfiguration(Endpoint& endpoint, Receiver& receiver);
RequestOutcome runApplication(Endpoint& endpoint, Receiver& receiver);

// Asks `receiver` to take `mac` as its MAC address. Leaves receiver.mac as
// it was: the receiver's next report tells what it took.
RequestOutcome setMacAddress(Endpoint& endpoint, Receiver& receiver, const MacAddress& mac);

// Broadcasts the set-IP message by receiver.path, after dropping what is
// queued, and awaits the answer at PORT_SET_IP from any host: a receiver
// may answer from its old address, before it moves or when it refuses the
// new one. The protocol has no authentication: whoever answers becomes the
// receiver, receiver.address and receiver.path then naming that host.
RequestOutcome setIpAddress(Endpoint& endpoint, Receiver& receiver, const Ipv4Address& address);

}  // namespace ktu

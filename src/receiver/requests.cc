#include "receiver/requests.h"

#include "link/datagram.h"

namespace ktu {
namespace {

// One request to the receiver at `port`, its payload already in `request`.
RequestOutcome exchangeWith(Endpoint& endpoint, Receiver& receiver, Datagram& request,
                            std::uint16_t port, std::size_t length) {
  Datagram reply;
  RequestOutcome outcome;
  outcome.exchange = exchangeRequest(endpoint, reply, request, receiver.address, receiver.path,
                                     port, static_cast<std::int32_t>(length));
  if (outcome.exchange.accepted()) {
    outcome.replyCode = replyCode(reply.payload, reply.received());
    outcome.answeredFrom = reply.peerAddress;
  }
  return outcome;
}

// Erase, run and erase configuration carry their own port number.
RequestOutcome requestCode(Endpoint& endpoint, Receiver& receiver, std::uint16_t port) {
  Datagram request;
  const std::size_t length = writeRequestCode(request.payload, port);
  return exchangeWith(endpoint, receiver, request, port, length);
}

}  // namespace

RequestOutcome eraseApplication(Endpoint& endpoint, Receiver& receiver) {
  return requestCode(endpoint, receiver, PORT_ERASE);
}

RequestOutcome eraseConfiguration(Endpoint& endpoint, Receiver& receiver) {
  return requestCode(endpoint, receiver, PORT_ERASE_CONFIG);
}

RequestOutcome runApplication(Endpoint& endpoint, Receiver& receiver) {
  return requestCode(endpoint, receiver, PORT_RUN);
}

RequestOutcome setMacAddress(Endpoint& endpoint, Receiver& receiver, const MacAddress& mac) {
  Datagram request;
  const std::size_t length = writeMacMessage(request.payload, mac);
  return exchangeWith(endpoint, receiver, request, PORT_SET_MAC, length);
}

RequestOutcome setIpAddress(Endpoint& endpoint, Receiver& receiver, const Ipv4Address& address) {
  Datagram request;
  Datagram reply;
  request.peerPort = PORT_SET_IP;
  request.length = static_cast<std::int32_t>(writeSetIpMessage(request.payload, address));
  endpoint.discardQueued();  // as before every request: nothing queued is its answer
  static_cast<void>(endpoint.broadcast(request, receiver.path));
  RequestOutcome outcome;
  outcome.exchange = awaitDatagram(endpoint, reply, PORT_SET_IP);
  if (outcome.exchange.accepted()) {
    learnSendPath(endpoint, reply, receiver.path);
    receiver.address = reply.peerAddress;
    outcome.replyCode = replyCode(reply.payload, reply.received());
    outcome.answeredFrom = reply.peerAddress;
  }
  return outcome;
}

}  // namespace ktu

#include "link/exchange.h"

namespace ktu {

ExchangeResult awaitDatagram(Endpoint& endpoint, Datagram& reply, std::uint16_t port,
                             std::optional<Ipv4Address> expectedSender) {
  for (int receives = 0; receives < AWAIT_ATTEMPTS; ++receives) {
    const std::int32_t result = endpoint.receive(reply);
    if (isSocketError(result)) {
      return {ExchangeResult::End::kSocketError, result};
    }
    if (reply.peerPort == port && (!expectedSender || reply.peerAddress == *expectedSender)) {
      return {ExchangeResult::End::kAccepted};
    }
  }
  return {ExchangeResult::End::kTooManyUnrelated};
}

ExchangeResult exchangeRequest(Endpoint& endpoint, Datagram& reply, Datagram& request,
                               const Ipv4Address& address, SendPath& path, std::uint16_t port,
                               std::int32_t length) {
  request.peerPort = port;
  request.peerAddress = address;
  request.length = length;
  // What came before the request cannot be its reply: a late reply to an
  // earlier one, or the second copy of a duplicated one, would otherwise
  // answer this request in its place. Status reports come again soon.
  endpoint.discardQueued();
  static_cast<void>(endpoint.send(request, path));  // a lost send shows as a missing reply
  const ExchangeResult result = awaitDatagram(endpoint, reply, port, request.peerAddress);
  if (result.accepted()) {
    // Later sends go back the way the reply came, so an adapter plugged in
    // again or a second address is followed at once.
    learnSendPath(endpoint, reply, path);
  }
  return result;
}

}  // namespace ktu

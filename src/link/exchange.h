// One request out, one reply back: the exchange every operation uses with a
// receiver. A reply is recognised by where it comes from alone. Neither
// function prints: each says how the wait ended.
#pragma once

#include <cstdint>
#include <optional>

#include "link/datagram.h"
#include "link/endpoint.h"
#include "link/ipv4-address.h"

namespace ktu {

inline constexpr int AWAIT_ATTEMPTS = 100;

// How a wait for one datagram ended.
struct ExchangeResult {
  enum class End {
    kAccepted,          // the datagram is in the reply record
    kSocketError,       // a receive failed, the time-out included
    kTooManyUnrelated,  // AWAIT_ATTEMPTS datagrams came, none from the awaited sender
  };
  End end = End::kAccepted;
  std::int32_t socketError = 0;  // kSocketError: the failed receive's code

  [[nodiscard]] bool accepted() const { return end == End::kAccepted; }
  friend bool operator==(const ExchangeResult&, const ExchangeResult&) = default;
};

// Receives into `reply` until a datagram comes from source port `port` (and
// from `expectedSender`, when given), at most AWAIT_ATTEMPTS times. Stops at
// the first failed receive: a time-out is not followed by another. Each
// receive is bounded by the endpoint's receive time-out.
ExchangeResult awaitDatagram(Endpoint& endpoint, Datagram& reply, std::uint16_t port,
                             std::optional<Ipv4Address> expectedSender = std::nullopt);

// Drops every datagram already queued, then sends payload bytes 0 to
// length - 1 of `request` once to `address` at `port` by `path`, and awaits
// the reply from that address and port. The request is not sent again
// when the wait fails. An accepted reply updates `path` to the way back it
// came by.
ExchangeResult exchangeRequest(Endpoint& endpoint, Datagram& reply, Datagram& request,
                               const Ipv4Address& address, SendPath& path, std::uint16_t port,
                               std::int32_t length);

}  // namespace ktu

// A UDP endpoint as the exchange, discovery and the upload see it: open,
// receive, drop what is queued, send. The socket one (socket-endpoint.h)
// is what the programs use; the unit tests use a scripted one. Every
// operation prints nothing and returns a byte count (0 for open and
// setReceiveTimeout) or an error code above 10000.
//
// Threads: an endpoint is used from one thread at a time, with one
// exception. The endpoint a Demultiplexer shares (conversations.h) is
// received on by its reader thread while the conversations send on it from
// theirs; the demultiplexer makes those sends one at a time. So the socket
// endpoint, and each endpoint put in front of it there (the report watch's,
// the trace's), take a receive on one thread at the same time as a send on
// another; open, setReceiveTimeout and the discards are made before the
// reader starts or after it stops. Each Conversation is one thread's; the
// reply deadline's and the scripted endpoints of the tests are one thread's
// too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "link/datagram.h"
#include "link/ipv4-address.h"

namespace ktu {

// The way a datagram leaves for one peer: by the interface with this index,
// from this local address. A zero (0.0.0.0) leaves that choice to the
// routing table; a path of zeros is the routing table's alone.
struct SendPath {
  std::uint32_t interfaceIndex = 0;
  Ipv4Address localAddress{};
  friend bool operator==(const SendPath&, const SendPath&) = default;
};

class Endpoint {
 public:
  Endpoint() = default;
  virtual ~Endpoint() = default;
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Binds `localPort` on all local addresses, with broadcasts permitted,
  // blocking receives that give up after `receiveTimeoutMs` (0: never), and
  // with each datagram's arrival interface reported. Closes whatever was
  // open before.
  virtual std::int32_t open(std::uint16_t localPort, std::int32_t receiveTimeoutMs) = 0;
  // The time-out of every later receive. REQUIRES: open.
  virtual std::int32_t setReceiveTimeout(std::int32_t milliseconds) = 0;

  // The next datagram from any sender into `record`, which the caller owns.
  // On failure `length` is -1 and the peer fields keep their values; the
  // time-out is wsa::kTimedOut. A receive interrupted by a signal, as after
  // a stop and continue, is made again.
  virtual std::int32_t receive(Datagram& record) = 0;
  // The same for a reader that polls: one that waits for no reply but
  // looks again after each time-out whether it is to stop. Its time-outs
  // are no failure, and a trace leaves them out.
  virtual std::int32_t poll(Datagram& record) { return receive(record); }
  // Reads and drops every datagram queued already, without waiting for
  // one. Returns how many went.
  virtual int discardQueued() = 0;
  // The same, showing each datagram to `dropped` before it goes, so that a
  // caller keeping track of the status reports misses none. Where an
  // endpoint cannot show them, they go unread.
  virtual int discardQueuedShowing(const std::function<void(const Datagram&)>& dropped) {
    static_cast<void>(dropped);
    return discardQueued();
  }

  // The way back to the sender of `received`, a datagram this endpoint took
  // in: the interface it came in by, and the local address it came to (on
  // an interface with several, the one its sender can answer). Nothing when
  // the platform did not tell the interface. Sends nothing.
  virtual std::optional<SendPath> sendPathOf(const Datagram& received) = 0;

  // Payload bytes 0 to length - 1 to record.peerAddress at record.peerPort,
  // by `path`. A path that has gone (its interface unplugged, its address no
  // longer the host's) is not used: the datagram goes by the routing table.
  // To 0.0.0.0 nothing is sent (wsa::kAddressNotAvailable).
  virtual std::int32_t send(const Datagram& record, const SendPath& path) = 0;
  // The same to 255.255.255.255; peerAddress is not looked at.
  virtual std::int32_t broadcast(const Datagram& record, const SendPath& path) = 0;
};

// Sets `path` to what `accepted`, a datagram from the peer whose path it
// is, tells of the way back there; one that tells nothing leaves it.
inline void learnSendPath(Endpoint& endpoint, const Datagram& accepted, SendPath& path) {
  if (const std::optional<SendPath> taught = endpoint.sendPathOf(accepted)) {
    path = *taught;
  }
}

}  // namespace ktu

#include "link/socket-endpoint.h"

#include <algorithm>
#include <array>
#include <span>

namespace ktu {
namespace {

std::span<const std::uint8_t> bytesToSend(const Datagram& record) {
  const auto length = static_cast<std::size_t>(
      std::clamp<std::int32_t>(record.length, 0, static_cast<std::int32_t>(record.payload.size())));
  return std::span(record.payload).first(length);
}

}  // namespace

std::int32_t SocketEndpoint::open(std::uint16_t localPort, std::int32_t receiveTimeoutMs) {
  if (std::int32_t error = socket_.open(); error != 0) {
    return error;
  }
  // Before the bind: a report queued before this is on comes without the
  // interface it arrived by, and discovery needs that of the first one.
  if (std::int32_t error = socket_.setReportArrival(1); error != 0) {
    return error;
  }
  if (std::int32_t error = socket_.bind(localPort); error != 0) {
    return error;
  }
  if (std::int32_t error = socket_.setReceiveTimeout(receiveTimeoutMs); error != 0) {
    return error;
  }
  if (std::int32_t error = socket_.setBroadcast(1); error != 0) {
    return error;
  }
  // A request to an address where nothing listens must wait out the
  // time-out like any other unanswered one.
  if (std::int32_t error = socket_.setConnectionResetReports(0); error != 0) {
    return error;
  }
  return socket_.setBlocking();
}

std::int32_t SocketEndpoint::setReceiveTimeout(std::int32_t milliseconds) {
  return socket_.setReceiveTimeout(milliseconds);
}

std::int32_t SocketEndpoint::receive(Datagram& record) {
  for (;;) {
    const auto received = socket_.receiveFrom(record.payload);
    if (received.result == wsa::kWouldBlock || received.result == wsa::kInterrupted) {
      continue;
    }
    if (isSocketError(received.result)) {
      record.length = -1;
      return received.result;
    }
    record.length = received.result;
    record.peerAddress = received.senderAddress;
    record.peerPort = received.senderPort;
    record.arrivalInterface = received.arrivalInterface;
    record.arrivalAddress = received.arrivalAddress;
    return received.result;
  }
}

int SocketEndpoint::discardQueued() {
  return discardQueuedShowing({});
}

int SocketEndpoint::discardQueuedShowing(const std::function<void(const Datagram&)>& dropped) {
  // No receive buffer holds more than this many; a flood that keeps the
  // queue full must not hold the tool here.
  constexpr int kMostQueued = 4096;
  Datagram scratch;
  int discarded = 0;
  while (discarded < kMostQueued) {
    const auto received = socket_.receiveQueued(scratch.payload);
    // An oversized datagram is gone too; any other failure means none left.
    if (isSocketError(received.result) && received.result != wsa::kMessageTooLong) {
      return discarded;
    }
    ++discarded;
    if (dropped && !isSocketError(received.result)) {
      scratch.length = received.result;
      scratch.peerAddress = received.senderAddress;
      scratch.peerPort = received.senderPort;
      scratch.arrivalInterface = received.arrivalInterface;
      scratch.arrivalAddress = received.arrivalAddress;
      dropped(scratch);
    }
  }
  return discarded;
}

std::optional<SendPath> SocketEndpoint::sendPathOf(const Datagram& received) {
  if (received.arrivalInterface == 0) {
    return std::nullopt;
  }
  SendPath path{received.arrivalInterface, received.arrivalAddress};
  if (path.localAddress == Ipv4Address{}) {
    path.localAddress = socket_.routeSource(received.peerAddress);
  }
  return path;
}

std::int32_t SocketEndpoint::send(const Datagram& record, const SendPath& path) {
  return sendBy(record, record.peerAddress, path);
}

std::int32_t SocketEndpoint::broadcast(const Datagram& record, const SendPath& path) {
  return sendBy(record, {255, 255, 255, 255}, path);
}

std::int32_t SocketEndpoint::sendBy(const Datagram& record, const Ipv4Address& address,
                                    const SendPath& path) {
  // A path that cannot be set has gone with its interface: the socket has
  // forgotten it, and this send follows the routing table, as it did before
  // the path was known.
  static_cast<void>(socket_.setSendPath(path.interfaceIndex, path.localAddress));
  return socket_.sendTo(bytesToSend(record), address, static_cast<std::uint16_t>(record.peerPort));
}

}  // namespace ktu

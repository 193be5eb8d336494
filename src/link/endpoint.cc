#include "link/endpoint.h"

#include <algorithm>
#include <array>
#include <span>

namespace ktu {

UdpSocket linkSocket;

namespace {

std::span<const std::uint8_t> bytesToSend(const Datagram& record) {
  const auto length = static_cast<std::size_t>(
      std::clamp<std::int32_t>(record.length, 0, static_cast<std::int32_t>(record.payload.size())));
  return std::span(record.payload).first(length);
}

}  // namespace

std::int32_t openLink(std::uint16_t localPort, std::int32_t receiveTimeoutMs) {
  if (std::int32_t error = linkSocket.open(); error != 0) {
    return error;
  }
  // Before the bind: a report queued before this is on comes without the
  // interface it arrived by, and discovery needs that of the first one.
  if (std::int32_t error = linkSocket.setReportArrival(1); error != 0) {
    return error;
  }
  if (std::int32_t error = linkSocket.bind(localPort); error != 0) {
    return error;
  }
  if (std::int32_t error = linkSocket.setReceiveTimeout(receiveTimeoutMs); error != 0) {
    return error;
  }
  if (std::int32_t error = linkSocket.setBroadcast(1); error != 0) {
    return error;
  }
  // A request to an address where nothing listens must wait out the
  // time-out like any other unanswered one.
  if (std::int32_t error = linkSocket.setConnectionResetReports(0); error != 0) {
    return error;
  }
  return linkSocket.setBlocking();
}

std::int32_t receiveDatagram(Datagram& record) {
  for (;;) {
    const auto received = linkSocket.receiveFrom(record.payload);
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

int discardQueuedDatagrams() {
  // No receive buffer holds more than this many; a flood that keeps the
  // queue full must not hold the tool here.
  constexpr int kMostQueued = 4096;
  std::array<std::uint8_t, MAX_PAYLOAD> scratch{};
  int discarded = 0;
  while (discarded < kMostQueued) {
    const std::int32_t result = linkSocket.receiveQueued(scratch).result;
    // An oversized datagram is gone too; any other failure means none left.
    if (isSocketError(result) && result != wsa::kMessageTooLong) {
      return discarded;
    }
    ++discarded;
  }
  return discarded;
}

std::int32_t takeSendPathFrom(const Datagram& received) {
  if (received.arrivalInterface == 0) {
    return wsa::kInvalidArgument;
  }
  return linkSocket.setSendPath(received.arrivalInterface, received.arrivalAddress,
                                received.peerAddress);
}

std::int32_t sendToReceiver(const Datagram& record) {
  if (record.peerAddress.empty()) {
    return wsa::kInvalidArgument;  // an empty address would otherwise mean broadcast
  }
  return linkSocket.sendTo(bytesToSend(record), record.peerAddress,
                           static_cast<std::uint16_t>(record.peerPort));
}

std::int32_t broadcastDatagram(const Datagram& record) {
  return linkSocket.sendTo(bytesToSend(record), {}, static_cast<std::uint16_t>(record.peerPort));
}

}  // namespace ktu

/*
 * Opens a bound UDP socket in the constructor, or throws, and moves one datagram per call: send
 * returns the socket's own result, while receive bundles result, bytes and sender.
 */
#include "test-peer.h"

#include <stdexcept>
#include <utility>

#include "link/datagram.h"

namespace ktu::test {

Peer::Peer(std::uint16_t port, std::string_view address, std::int32_t timeoutMs) {
  if (socket_.openBound(port, address) != 0 || socket_.setReceiveTimeout(timeoutMs) != 0 ||
      socket_.setBroadcast(1) != 0 || socket_.setBlocking() != 0) {
    throw std::runtime_error("test peer cannot bind port " + std::to_string(port));
  }
}

std::int32_t Peer::send(const std::vector<std::uint8_t>& payload, std::uint16_t toPort,
                        std::string_view toAddress) {
  return socket_.sendTo(payload, toAddress, toPort);
}

Peer::Received Peer::receive() {
  std::vector<std::uint8_t> buffer(2000);
  const auto got = socket_.receiveFrom(buffer);
  Received received{got.result, {}, dottedDecimal(got.senderAddress), got.senderPort};
  // After an error the payload stays empty and result carries the code; otherwise result is the
  // length, so a 3-byte datagram cuts the buffer to 3.
  if (!isSocketError(got.result)) {
    buffer.resize(static_cast<std::size_t>(got.result));
    received.payload = std::move(buffer);
  }
  return received;
}

}  // namespace ktu::test

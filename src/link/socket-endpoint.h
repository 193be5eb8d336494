// The endpoint on the platform's UDP socket: in the programs, the only
// code that uses UdpSocket for their link.
#pragma once

#include <cstdint>
#include <optional>

#include "link/datagram.h"
#include "link/endpoint.h"
#include "link/udp-socket.h"

namespace ktu {

// Holds no socket until open, and closes it when destroyed. One socket
// serves every receiver: each send applies its receiver's path, which
// costs a system call only when the interface differs from the last send's.
class SocketEndpoint final : public Endpoint {
 public:
  std::int32_t open(std::uint16_t localPort, std::int32_t receiveTimeoutMs) override;
  std::int32_t setReceiveTimeout(std::int32_t milliseconds) override;
  std::int32_t receive(Datagram& record) override;
  int discardQueued() override;
  int discardQueuedShowing(const std::function<void(const Datagram&)>& dropped) override;
  // Where the platform does not tell the local address a broadcast came to
  // (Windows), the one the routing table sends to its sender from: a
  // system call then.
  std::optional<SendPath> sendPathOf(const Datagram& received) override;
  std::int32_t send(const Datagram& record, const SendPath& path) override;
  std::int32_t broadcast(const Datagram& record, const SendPath& path) override;

  [[nodiscard]] bool isOpen() const { return socket_.isOpen(); }
  void close() { socket_.close(); }

 private:
  std::int32_t sendBy(const Datagram& record, const Ipv4Address& address, const SendPath& path);
  UdpSocket socket_;
};

}  // namespace ktu

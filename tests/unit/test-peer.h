// The other end of the link for the tests whose subject is the socket: a
// UDP socket of the test's own on the loopback interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/udp-socket.h"
#include "receiver/protocol.h"

namespace ktu::test {

class Peer {
 public:
  explicit Peer(std::uint16_t port, std::string_view address = "127.0.0.1",
                std::int32_t timeoutMs = 2000);
  std::int32_t send(const std::vector<std::uint8_t>& payload, std::uint16_t toPort = TOOL_PORT,
                    std::string_view toAddress = "127.0.0.1");
  struct Received {
    std::int32_t result;
    std::vector<std::uint8_t> payload;
    std::string senderAddress;
    std::uint16_t senderPort;
  };
  Received receive();

 private:
  UdpSocket socket_;
};

}  // namespace ktu::test

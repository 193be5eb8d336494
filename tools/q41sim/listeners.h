// One socket per request port, bound to all local addresses so that
// broadcasts reach it too, with a short receive time-out so that one thread
// can take turns on all of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "link/udp-socket.h"
#include "options.h"

namespace q41sim {

inline constexpr std::int32_t kTurnTimeoutMs = 1;

class Listeners {
 public:
  // 0, or the first error; `failedPort` then names the port.
  std::int32_t open(std::uint16_t& failedPort);
  // The listener of `port`, or none when the port is not a request port.
  ktu::UdpSocket* find(std::uint16_t port);
  std::int32_t reopen(std::uint16_t port);

  static constexpr std::size_t size() { return kRequestPorts.size(); }
  ktu::UdpSocket& at(std::size_t index) { return sockets_[index]; }
  static constexpr std::uint16_t portAt(std::size_t index) { return kRequestPorts[index]; }

 private:
  std::array<ktu::UdpSocket, kRequestPorts.size()> sockets_;
};

// Opens a socket on all addresses (or `address`) with the listeners'
// receive settings.
std::int32_t openListening(ktu::UdpSocket& socket, std::uint16_t port,
                           std::string_view address = {});

}  // namespace q41sim

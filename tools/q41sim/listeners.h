// One socket per request port, bound to all local addresses so that
// broadcasts reach it too. The simulator waits on all of them at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "options.h"
#include "stack.h"

namespace q41sim {

// Receives follow a wait that said a datagram is queued; the time-out only
// keeps one from blocking when it is gone by then.
inline constexpr std::int32_t kReceiveTimeoutMs = 1;

class Listeners {
 public:
  explicit Listeners(Stack& stack);

  // 0, or the first error; `failedPort` then names the port.
  std::int32_t open(std::uint16_t& failedPort);
  // The listener of `port`, or none when the port is not a request port.
  Socket* find(std::uint16_t port);
  std::int32_t reopen(std::uint16_t port);
  // Brings back the listeners that made way for a reply from another
  // address.
  void reopenClosed();
  std::span<Socket* const> all() { return pointers_; }

  static constexpr std::size_t size() { return kRequestPorts.size(); }
  Socket& at(std::size_t index) { return *sockets_[index]; }
  static constexpr std::uint16_t portAt(std::size_t index) { return kRequestPorts[index]; }
  Stack& stack() { return stack_; }

 private:
  Stack& stack_;
  std::array<std::unique_ptr<Socket>, kRequestPorts.size()> sockets_;
  std::array<Socket*, kRequestPorts.size()> pointers_{};
};

// Opens a socket on all addresses (or `address`) with the listeners'
// receive settings.
std::int32_t openListening(Socket& socket, std::uint16_t port, std::string_view address = {});

}  // namespace q41sim

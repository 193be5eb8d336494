// The receiver's main loop: status reports on a timer, and each request
// taken as soon as it is queued at its port. One thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "listeners.h"
#include "options.h"
#include "receiver-state.h"
#include "reply-sender.h"
#include "request-handler.h"
#include "stack.h"
#include "wire-log.h"

namespace q41sim {

class Simulator {
 public:
  // `stack` is started already and outlives the simulator.
  Simulator(Options options, Stack& stack, WireLog& log);

  // Runs until a stop signal. Returns the process exit status.
  int run();

 private:
  using Clock = std::chrono::steady_clock;

  bool openSockets();
  void sendStatusIfDue(Clock::time_point now);
  [[nodiscard]] std::int32_t waitBeforeStatusMs() const;
  void takeTurn(std::size_t index);
  // The listener whose datagram to take next, of those `ready` says have
  // one: with --load-needs-selection, a selection queued beside a block
  // goes first.
  std::size_t nextTurn(std::size_t ready);
  void onRequest(std::uint16_t port, const Requester& requester,
                 std::span<const std::uint8_t> payload);
  // The fault options that drop a request before the receiver sees it.
  bool ignored(std::uint16_t port);

  Options options_;
  Stack& stack_;
  WireLog& log_;
  ReceiverState state_;
  Listeners listeners_;
  std::unique_ptr<Socket> statusSocket_;
  RequestHandler handler_;
  ReplySender replies_;
  std::vector<std::uint8_t> buffer_;
  Clock::time_point nextStatus_{};
  std::uint64_t reportsSent_ = 0;
};

}  // namespace q41sim

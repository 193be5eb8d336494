// A time-out as a bound on the whole wait for a reply. The exchange waits
// until the reply comes, or until a receive times out, or until 100 other
// datagrams have come; on a segment where receivers report every second, a
// receive seldom times out, and a reply that never comes would hold a
// target for 100 reports. This Endpoint in front of another gives every
// wait that follows a send what is left of the time-out since that send.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "link/endpoint.h"

namespace ktu {

class ReplyDeadlineEndpoint final : public Endpoint {
 public:
  using Clock = std::chrono::steady_clock;

  // `inner` is the caller's and must outlive this.
  explicit ReplyDeadlineEndpoint(Endpoint& inner) : inner_(inner) {}

  std::int32_t open(std::uint16_t localPort, std::int32_t receiveTimeoutMs) override;
  // Also the time-out of the replies after every later send; a listening
  // that sets its own before each receive is left alone until the next send.
  std::int32_t setReceiveTimeout(std::int32_t milliseconds) override;
  // After a send: at most what is left of the time-out since that send,
  // wsa::kTimedOut at once when nothing is left.
  std::int32_t receive(Datagram& record) override;
  int discardQueued() override { return inner_.discardQueued(); }
  int discardQueuedShowing(const std::function<void(const Datagram&)>& dropped) override {
    return inner_.discardQueuedShowing(dropped);
  }
  std::optional<SendPath> sendPathOf(const Datagram& received) override {
    return inner_.sendPathOf(received);
  }
  std::int32_t send(const Datagram& record, const SendPath& path) override;
  std::int32_t broadcast(const Datagram& record, const SendPath& path) override;

 private:
  Endpoint& inner_;
  std::chrono::milliseconds timeout_{0};
  std::optional<Clock::time_point> deadline_;  // none: no reply awaited
  std::int32_t innerTimeoutMs_ = -1;           // what the inner endpoint was told last
};

}  // namespace ktu

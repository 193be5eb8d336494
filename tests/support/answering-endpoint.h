// An Endpoint for the tests of many conversations at once, where the
// scripted endpoint's one ordered script cannot say what threads do: it is
// safe to call from any thread, and its receive waits, up to its time-out,
// for what arrives. The test makes datagrams arrive, at once or after a
// delay, and hands every send to an answerer of its own, which plays the
// receivers. No socket is opened.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/datagram.h"
#include "link/endpoint.h"
#include "scripted-endpoint.h"

namespace ktu::test {

class AnsweringEndpoint final : public Endpoint {
 public:
  // Called with each datagram sent, on the sending thread and after the
  // send is recorded; it may call arrive().
  using Answerer = std::function<void(const Sent&)>;
  void answerWith(Answerer answerer);

  // A datagram from `from`:`port` that a receive can take once `delay` has
  // passed; those due at the same time come in the order they arrived.
  void arrive(std::string_view from, std::uint16_t port, std::vector<std::uint8_t> bytes,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  // What was sent so far, in order; and only what went to `address`.
  [[nodiscard]] std::vector<Sent> sent() const;
  [[nodiscard]] std::vector<Sent> sentTo(std::string_view address) const;
  // How many arrivals no receive has taken yet.
  [[nodiscard]] std::size_t waiting() const;

  std::int32_t open(std::uint16_t localPort, std::int32_t receiveTimeoutMs) override;
  std::int32_t setReceiveTimeout(std::int32_t milliseconds) override;
  std::int32_t receive(Datagram& record) override;
  int discardQueued() override;
  std::optional<SendPath> sendPathOf(const Datagram& received) override;
  std::int32_t send(const Datagram& record, const SendPath& path) override;
  std::int32_t broadcast(const Datagram& record, const SendPath& path) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Due {
    Clock::time_point at;
    Ipv4Address from;
    std::uint16_t port;
    std::vector<std::uint8_t> bytes;
  };
  std::int32_t recordSend(const Datagram& record, bool toBroadcast);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Due> due_;  // in the order they become due
  std::vector<Sent> sent_;
  std::int32_t receiveTimeoutMs_ = RECEIVE_TIMEOUT_MS;
  Answerer answerer_;
};

}  // namespace ktu::test

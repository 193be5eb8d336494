// What the receiver does with each well-formed request, and what it
// answers. A malformed request (wrong length, wrong request code, a block
// whose word count does not match its data) changes nothing, gets no answer
// and is noted. Set-IP carries no MAC, so a receiver obeys it only while the
// last selection message it heard named it; with --load-needs-selection, so
// too a firmware block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image-collector.h"
#include "options.h"
#include "receiver-state.h"
#include "stack.h"
#include "wire-log.h"

namespace q41sim {

struct Reply {
  std::uint16_t code = 0;
  std::vector<std::uint16_t> moreWords;  // behind the code, big-endian
  // Set-IP answers from the new address, whatever the kernel would pick.
  std::optional<ktu::Ipv4Address> from;

  bool operator==(const Reply&) const = default;
};

class RequestHandler {
 public:
  RequestHandler(const Options& options, ReceiverState& state, WireLog& log, AddressMover& mover);

  // None: no answer is due (malformed, or a message that is not answered).
  std::optional<Reply> handle(std::uint16_t port, std::span<const std::uint8_t> payload);
  // Makes a move that set-IP put off until its answer had gone.
  void afterReply();
  // A move that no request asked for (--move-on-signal).
  void moveUnasked(const ktu::Ipv4Address& address);
  // The well-formed firmware blocks handled so far, the one that
  // --silent-at-block drops among them: the count that the options naming
  // the Nth block go by.
  [[nodiscard]] std::uint64_t blocksReceived() const { return blocksReceived_; }

 private:
  std::optional<Reply> setMac(std::span<const std::uint8_t> payload);
  std::optional<Reply> firmwareBlock(std::span<const std::uint8_t> payload);
  std::optional<Reply> erase(std::span<const std::uint8_t> payload);
  std::optional<Reply> run(std::span<const std::uint8_t> payload);
  std::optional<Reply> eraseConfig(std::span<const std::uint8_t> payload);
  std::optional<Reply> selection(std::span<const std::uint8_t> payload);
  std::optional<Reply> setIp(std::span<const std::uint8_t> payload);

  bool hasRequestCode(std::uint16_t port, std::span<const std::uint8_t> payload);
  void malformed(std::uint16_t port, std::span<const std::uint8_t> payload, std::string_view why);

  const Options& options_;
  ReceiverState& state_;
  WireLog& log_;
  ImageCollector images_;
  AddressMover& mover_;
  std::optional<ktu::Ipv4Address> pendingMove_;
  std::optional<ktu::MacAddress> lastSelection_;
  // Decided when the selection comes, by the MAC the receiver has then: a
  // set-MAC after it leaves the receiver selected.
  bool selected_ = false;
  std::uint64_t blocksReceived_ = 0;
};

}  // namespace q41sim

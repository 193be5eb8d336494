/*
 * Runs the simulated receiver as one loop on one thread: it broadcasts status reports when they
 * are due, waits for a datagram, and passes a request to the RequestHandler and its Reply to the
 * ReplySender. The handler changes the same state_ that the reports are made from, so the next
 * report shows what a request did. For each answered request handle(), send() and afterReply() run
 * in that order, since an address move may have to wait for the answer. A delay in replying also
 * holds up reports and further requests.
 */
#include "simulator.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <string>
#include <thread>

#include "addresses.h"
#include "link/datagram.h"
#include "stop-signal.h"

namespace q41sim {
namespace {

// Far more than any request, so that oversized garbage is still taken whole
// and logged; no more, since a count above 10000 would read as an error code.
constexpr std::size_t kReceiveBufferSize = ktu::SOCKET_ERROR_BASE;

// Each word takes two bytes, the code first: a block reply with five more words is 2 * (1 + 5) =
// 12 bytes long.
std::vector<std::uint8_t> encodeReply(const Reply& reply) {
  std::vector<std::uint8_t> bytes(2 * (1 + reply.moreWords.size()));
  ktu::writeWord(bytes, 0, reply.code);
  for (std::size_t i = 0; i < reply.moreWords.size(); ++i) {
    ktu::writeWord(bytes, 2 * (i + 1), reply.moreWords[i]);
  }
  return bytes;
}

}  // namespace

// The later initialisers read options_, since the parameter has been moved from. handler_ and
// replies_ keep references to it, so it has to stay in place.
Simulator::Simulator(Options options, Stack& stack, WireLog& log)
    : options_(std::move(options)),
      stack_(stack),
      log_(log),
      state_{options_.bootloaderVersion, options_.applicationVersion, options_.mac, options_.ip,
             options_.downloadStatus},
      listeners_(stack),
      statusSocket_(stack.socket()),
      handler_(options_, state_, log_, stack.mover()),
      replies_(options_, listeners_, log_),
      buffer_(kReceiveBufferSize) {}

// Returns 1 when a socket cannot be set up and 0 after a stop request.
int Simulator::run() {
  if (!openSockets()) {
    return 1;
  }
  log_.note("start ip=" + dottedDecimal(state_.ip) + " mac=" + hyphenatedHex(state_.mac) +
            " application=" + (state_.hasApplication() ? "installed" : "none"));
  // Due at once, so the first report goes out before the first wait.
  nextStatus_ = Clock::now();
  while (!stopRequested()) {
    if (takeMoveRequest() && options_.moveOnSignal) {
      handler_.moveUnasked(*options_.moveOnSignal);
    }
    sendStatusIfDue(Clock::now());
    // The destructor of SourceSocket drops the result of its own reopen, so a listener left closed
    // gets another chance here.
    listeners_.reopenClosed();
    const int ready = stack_.waitForDatagram(listeners_.all(), waitBeforeStatusMs());
    // A negative result names no listener; the loop then goes round to look at the signals and the
    // clock again.
    if (ready >= 0) {
      takeTurn(nextTurn(static_cast<std::size_t>(ready)));
    }
  }
  log_.note("stop");
  return 0;
}

bool Simulator::openSockets() {
  std::uint16_t failedPort = 0;
  if (const std::int32_t error = listeners_.open(failedPort); error != 0) {
    std::cerr << "q41sim: cannot listen on UDP port " << failedPort << ": error " << error << "\n";
    return false;
  }
  // The status socket then stays closed, which sendStatusIfDue() and waitBeforeStatusMs() both
  // take to mean that no reports are wanted. An unset count is not equal to 0 and goes on.
  if (options_.statusCount == std::uint64_t{0}) {
    return true;
  }
  if (const std::int32_t error = statusSocket_->openBound(ktu::PORT_STATUS); error != 0) {
    std::cerr << "q41sim: cannot bind UDP port " << ktu::PORT_STATUS << ": error " << error << "\n";
    return false;
  }
  if (const std::int32_t error = statusSocket_->setBroadcast(1); error != 0) {
    std::cerr << "q41sim: cannot broadcast: error " << error << "\n";
    return false;
  }
  // An interface without an address has no route, and keeps none after
  // set-IP: the reports leave by the interface itself.
  if (options_.unconfigured) {
    if (const std::int32_t error = statusSocket_->setSendInterface(options_.interfaceName);
        error != 0) {
      std::cerr << "q41sim: cannot send by " << options_.interfaceName << ": error " << error
                << "\n";
      return false;
    }
  }
  return true;
}

void Simulator::sendStatusIfDue(Clock::time_point now) {
  if (!statusSocket_->isOpen() || now < nextStatus_ ||
      (options_.statusCount && reportsSent_ >= *options_.statusCount)) {
    return;
  }
  // Counted from now, not from the last due time, so a long pause is followed by one report and
  // not by a run of late ones.
  nextStatus_ = now + options_.interval;
  // A copy, so that the sequence number replaces downloadStatus in the report only. It wraps at 16
  // bits: a reportsSent_ of 65536 shows as 0.
  ReceiverState shown = state_;
  if (options_.statusSequence) {
    shown.downloadStatus = static_cast<std::uint16_t>(reportsSent_);
  }
  std::array<std::uint8_t, ktu::STATUS_REPORT_LENGTH> report{};
  const std::size_t length =
      ktu::writeStatusReport(report, shown.bootloaderVersion, shown.mac, shown.ip,
                             shown.applicationVersion, shown.downloadStatus);
  const auto bytes = std::span(report).first(length);
  // Raised before the send, so a failed send also uses up one of statusCount and one sequence
  // number.
  ++reportsSent_;
  if (const std::int32_t result = statusSocket_->sendTo(bytes, {}, ktu::TOOL_PORT);
      ktu::isSocketError(result)) {
    log_.note("send-failed to=255.255.255.255:" + std::to_string(ktu::TOOL_PORT) +
              " error=" + std::to_string(result));
    return;
  }
  log_.sent({dottedDecimal(state_.ip), ktu::PORT_STATUS}, {"255.255.255.255", ktu::TOOL_PORT},
            bytes);
}

// How long the loop may wait for a request before the next report is due;
// bounded so that a stop signal is seen soon.
std::int32_t Simulator::waitBeforeStatusMs() const {
  constexpr auto kLongestWait = std::chrono::milliseconds(100);
  auto wait = kLongestWait;
  if (statusSocket_->isOpen() && !(options_.statusCount && reportsSent_ >= *options_.statusCount)) {
    // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and keep the loop
    // spinning until the report is due.
    const auto untilStatus =
        std::chrono::ceil<std::chrono::milliseconds>(nextStatus_ - Clock::now());
    // An overdue report gives a negative time and so a wait of 0; one that is 1000 ms away gives
    // 100.
    wait = std::clamp(untilStatus, std::chrono::milliseconds(0), kLongestWait);
  }
  return static_cast<std::int32_t>(wait.count());
}

// One datagram from a listener that has one queued.
void Simulator::takeTurn(std::size_t index) {
  Socket& socket = listeners_.at(index);
  const std::uint16_t port = Listeners::portAt(index);
  const auto received = socket.receiveFrom(buffer_);
  // Nothing was read, so there is nothing to note and the loop comes round again.
  if (received.result == ktu::wsa::kTimedOut || received.result == ktu::wsa::kInterrupted) {
    return;
  }
  if (received.result == ktu::wsa::kMessageTooLong) {
    log_.note("dropped port=" + std::to_string(port) + " reason=longer-than-" +
              std::to_string(buffer_.size()));
    return;
  }
  if (ktu::isSocketError(received.result)) {
    log_.note("receive-failed port=" + std::to_string(port) +
              " error=" + std::to_string(received.result));
    return;
  }
  const Requester requester{dottedDecimal(received.senderAddress), received.senderPort};
  // A view into buffer_, which the next receiveFrom() overwrites; that comes only after
  // onRequest() has returned.
  const auto payload =
      std::span<const std::uint8_t>(buffer_).first(static_cast<std::size_t>(received.result));
  // When the socket does not tell which address the datagram was sent to, the log shows the
  // receiver's present one.
  const std::string destination = dottedDecimal(received.destinationAddress.value_or(state_.ip));
  log_.received({requester.host, requester.port}, {destination, port}, payload);
  onRequest(port, requester, payload);
}

// A selection is sent just before the block that needs it, and the two are
// often both queued by the next turn, where the block port comes first.
std::size_t Simulator::nextTurn(std::size_t ready) {
  if (!options_.loadNeedsSelection || Listeners::portAt(ready) != ktu::PORT_LOAD_BLOCK) {
    return ready;
  }
  const auto* const at = std::ranges::find(kRequestPorts, ktu::PORT_SELECT);
  // The position, 4, is used as a listener index, so the listeners have to stand in the order of
  // kRequestPorts.
  const auto selection = static_cast<std::size_t>(at - kRequestPorts.begin());
  const std::array<Socket*, 1> listener{&listeners_.at(selection)};
  // A wait of 0 ms only looks, and 0 is the index of the single socket asked about. The block
  // stays queued for a later turn.
  return stack_.waitForDatagram(listener, 0) == 0 ? selection : ready;
}

void Simulator::onRequest(std::uint16_t port, const Requester& requester,
                          std::span<const std::uint8_t> payload) {
  // Silenced requests stop before the handler, so they change no state and are not counted as
  // blocks.
  if (ignored(port)) {
    return;
  }
  std::optional<Reply> reply = handler_.handle(port, payload);
  if (!reply) {
    return;
  }
  // Only the code is replaced; the request has already taken effect. Codes are used up from the
  // front: with 5 and 6 scripted, the first answer carries 5, the second 6, and later ones their
  // own code. A request without an answer uses none.
  if (auto script = options_.scriptedReplies.find(port);
      script != options_.scriptedReplies.end() && !script->second.empty()) {
    log_.note("scripted-reply port=" + std::to_string(port) +
              " code=" + std::to_string(script->second.front()) +
              " instead-of=" + std::to_string(reply->code));
    reply->code = script->second.front();
    script->second.erase(script->second.begin());
  }
  // An empty reply is still sent, as a datagram without payload, and has used up its scripted
  // code.
  const std::vector<std::uint8_t> bytes =
      options_.emptyReplyPorts.contains(port) ? std::vector<std::uint8_t>{} : encodeReply(*reply);
  // handle() has already counted this block, so an oversizedAtBlock of 1 matches the first one. An
  // answered block is at least number 1, so a lateBlock of 0 matches none.
  const std::uint64_t block = handler_.blocksReceived();
  const bool oversizedFirst = port == ktu::PORT_LOAD_BLOCK && options_.oversizedAtBlock == block;
  if (port == ktu::PORT_LOAD_BLOCK && options_.lateBlock == block) {
    log_.note("late-reply block=" + std::to_string(block) +
              " ms=" + std::to_string(options_.lateDelay.count()));
    std::this_thread::sleep_for(options_.lateDelay);
  }
  // state_.ip is read after handle(), so the log shows an address that set-IP has just taken.
  replies_.send(port, requester, bytes, state_.ip, reply->from, oversizedFirst);
  handler_.afterReply();
}

bool Simulator::ignored(std::uint16_t port) {
  if (options_.silentPorts.contains(port)) {
    log_.note("ignored port=" + std::to_string(port) + " reason=silent");
    return true;
  }
  // With a limit of 2, blocks 1 and 2 are handled and the third finds the count at 2. Ignored
  // blocks are not counted, so the count stays there and the silence lasts.
  if (port == ktu::PORT_LOAD_BLOCK && options_.silentAfterBlocks &&
      handler_.blocksReceived() >= *options_.silentAfterBlocks) {
    log_.note("ignored port=" + std::to_string(port) + " reason=silent-after-blocks");
    return true;
  }
  return false;
}

}  // namespace q41sim

/*
 * Decides what each request does to the shared ReceiverState and which reply, if any, goes back.
 * handle() picks a method by port; each method checks the payload's shape before it changes
 * anything, and an empty optional means silence. A selection leaves selected_ behind for later
 * set-IP and block requests. A set-IP may leave pendingMove_ behind, so the caller has to call
 * afterReply() once the answer has been sent.
 */
#include "request-handler.h"

#include <algorithm>

#include "addresses.h"

namespace q41sim {

// The options, state, log and mover are held by reference and have to outlive the handler.
RequestHandler::RequestHandler(const Options& options, ReceiverState& state, WireLog& log,
                               AddressMover& mover)
    : options_(options),
      state_(state),
      log_(log),
      images_(options.imageFile, options.lenientSequence, log, options.imagesFolder),
      mover_(mover) {}

std::optional<Reply> RequestHandler::handle(std::uint16_t port,
                                            std::span<const std::uint8_t> payload) {
  switch (port) {
    case ktu::PORT_SET_MAC:
      return setMac(payload);
    case ktu::PORT_LOAD_BLOCK:
      return firmwareBlock(payload);
    case ktu::PORT_ERASE:
      return erase(payload);
    case ktu::PORT_RUN:
      return run(payload);
    case ktu::PORT_ERASE_CONFIG:
      return eraseConfig(payload);
    case ktu::PORT_SELECT:
      return selection(payload);
    case ktu::PORT_SET_IP:
      return setIp(payload);
    default:
      return std::nullopt;
  }
}

std::optional<Reply> RequestHandler::setMac(std::span<const std::uint8_t> payload) {
  if (payload.size() != ktu::SET_MAC_LENGTH) {
    malformed(ktu::PORT_SET_MAC, payload, "length");
    return std::nullopt;
  }
  ktu::MacAddress mac{};
  std::copy(payload.begin(), payload.end(), mac.begin());
  // The lock is tested before the prefix, so a locked receiver answers REPLY_MAC_LOCKED even when
  // the prefix is wrong too.
  if (options_.macLocked) {
    log_.note("mac-locked requested=" + hyphenatedHex(mac));
    return Reply{ktu::REPLY_MAC_LOCKED, {}, {}};
  }
  // Only the leading bytes count: with the default prefix, 00-0a-b5-12-34-56 passes and
  // 00-0b-b5-12-34-56 is rejected.
  if (!std::equal(options_.macPrefix.begin(), options_.macPrefix.end(), mac.begin())) {
    log_.note("mac-rejected requested=" + hyphenatedHex(mac) +
              " prefix=" + hyphenatedHex(options_.macPrefix));
    return Reply{ktu::REPLY_MAC_REJECTED, {}, {}};
  }
  log_.note("mac-changed old=" + hyphenatedHex(state_.mac) + " new=" + hyphenatedHex(mac));
  state_.mac = mac;
  return Reply{ktu::REPLY_BLOCK_OK, {}, {}};
}

std::optional<Reply> RequestHandler::firmwareBlock(std::span<const std::uint8_t> payload) {
  // A payload of exactly the header length carries no data and is malformed, so data below holds
  // at least one byte.
  if (payload.size() <= ktu::BLOCK_HEADER_LENGTH || payload.size() > ktu::MAX_BLOCK_PAYLOAD) {
    malformed(ktu::PORT_LOAD_BLOCK, payload, "length");
    return std::nullopt;
  }
  const ktu::BlockHeader header = ktu::readBlockHeader(payload, payload.size());
  const auto data = payload.subspan(ktu::BLOCK_HEADER_LENGTH);
  if (header.blockWords != ktu::blockWordsFor(data.size())) {
    malformed(ktu::PORT_LOAD_BLOCK, payload, "block-words");
    return std::nullopt;
  }
  // Tested before the count goes up, so a block ignored here does not shift the numbering that
  // silentAtBlock, oversizedAtBlock and lateBlock go by.
  if (options_.loadNeedsSelection && !selected_) {
    log_.note("ignored port=" + std::to_string(ktu::PORT_LOAD_BLOCK) +
              " reason=not-selected session=" + std::to_string(header.loadSession) +
              " sequence=" + std::to_string(header.blockSequence) + " last-selection=" +
              (lastSelection_ ? hyphenatedHex(*lastSelection_) : std::string("none")));
    return std::nullopt;
  }
  ++blocksReceived_;
  // With silentAtBlock 3, the third block gets no answer and does not reach images_. The same
  // block sent again is number 4 and is taken. An unset option compares unequal to every count.
  if (options_.silentAtBlock == blocksReceived_) {
    log_.note("ignored port=" + std::to_string(ktu::PORT_LOAD_BLOCK) +
              " reason=silent-at-block block=" + std::to_string(blocksReceived_));
    return std::nullopt;
  }
  const ImageCollector::Verdict verdict = images_.take(header, data);
  // This installs the application: run() accepts from now on and the status reports show the new
  // version. An empty loadedVersion would still read as no application.
  if (verdict == ImageCollector::Verdict::kLast) {
    state_.applicationVersion = options_.loadedVersion;
  }
  // A verdict other than kLast and kRefused is answered with this code.
  std::uint16_t code = ktu::REPLY_BLOCK_OK;
  if (verdict == ImageCollector::Verdict::kLast) {
    code = ktu::REPLY_LOAD_COMPLETE;
  } else if (verdict == ImageCollector::Verdict::kRefused) {
    code = ktu::REPLY_DOWNLOAD_FAILED;
  }
  // Six words: the code, then what the block said about itself.
  return Reply{code, {header.loadSession, header.blockSequence, header.blockWords, 0, 0}, {}};
}

std::optional<Reply> RequestHandler::erase(std::span<const std::uint8_t> payload) {
  if (!hasRequestCode(ktu::PORT_ERASE, payload)) {
    return std::nullopt;
  }
  // The empty string is the only mark that no application is installed, so run() refuses until a
  // last block is taken. images_ is left alone.
  state_.applicationVersion.clear();
  log_.note("application-erased");
  return Reply{ktu::REPLY_ERASED, {}, {}};
}

std::optional<Reply> RequestHandler::run(std::span<const std::uint8_t> payload) {
  if (!hasRequestCode(ktu::PORT_RUN, payload)) {
    return std::nullopt;
  }
  if (!state_.hasApplication()) {
    log_.note("run-refused reason=no-application");
    return Reply{ktu::REPLY_NO_APPLICATION, {}, {}};
  }
  log_.note("application-started");
  return Reply{ktu::REPLY_BLOCK_OK, {}, {}};
}

std::optional<Reply> RequestHandler::eraseConfig(std::span<const std::uint8_t> payload) {
  if (!hasRequestCode(ktu::PORT_ERASE_CONFIG, payload)) {
    return std::nullopt;
  }
  // Only the log and the answer show this; state_ keeps its MAC, address and application.
  log_.note("configuration-erased");
  return Reply{ktu::REPLY_CONFIG_ERASED, {}, {}};
}

std::optional<Reply> RequestHandler::selection(std::span<const std::uint8_t> payload) {
  if (payload.size() != ktu::SELECTION_LENGTH) {
    malformed(ktu::PORT_SELECT, payload, "length");
    return std::nullopt;
  }
  const bool ours = std::equal(payload.begin(), payload.end(), state_.mac.begin());
  log_.note("selection mac=" + hyphenatedHex(payload) + (ours ? " ours=yes" : " ours=no"));
  // Kept even when it names another receiver, because the notes on ignored requests print it.
  lastSelection_.emplace();
  std::copy(payload.begin(), payload.end(), lastSelection_->begin());
  // A selection that names another MAC also deselects this receiver, so only the latest one
  // counts.
  selected_ = ours;
  return std::nullopt;
}

std::optional<Reply> RequestHandler::setIp(std::span<const std::uint8_t> payload) {
  if (payload.size() != ktu::SET_IP_LENGTH) {
    malformed(ktu::PORT_SET_IP, payload, "length");
    return std::nullopt;
  }
  ktu::Ipv4Address address{};
  std::copy(payload.begin(), payload.end(), address.begin());
  // Checked before the selection, so a bad address is noted as malformed whether or not the
  // receiver is selected.
  if (!isHostAddress(address)) {
    malformed(ktu::PORT_SET_IP, payload, "not-a-host-address");
    return std::nullopt;
  }
  if (!selected_ && !options_.ignoreSelection) {
    log_.note("ignored port=" + std::to_string(ktu::PORT_SET_IP) +
              " reason=not-selected requested=" + dottedDecimal(address) + " last-selection=" +
              (lastSelection_ ? hyphenatedHex(*lastSelection_) : std::string("none")));
    return std::nullopt;
  }
  // Wins over moveAfterAnswer: the request is answered from the old address and no move is left
  // pending.
  if (options_.keepAddress) {
    log_.note("set-ip-kept requested=" + dottedDecimal(address) +
              " address=" + dottedDecimal(state_.ip));
    return Reply{0, {}, state_.ip};
  }
  if (options_.moveAfterAnswer) {
    // The answer still names the old address as its source, so it has to leave before the move;
    // afterReply() then makes it.
    pendingMove_ = address;
    return Reply{0, {}, state_.ip};
  }
  // A request for the address it already has skips the mover and is still answered.
  if (address != state_.ip) {
    if (!mover_.move(state_.ip, address)) {
      return std::nullopt;  // an answer from an address it does not have would be a lie
    }
    state_.ip = address;
  }
  return Reply{0, {}, address};
}

void RequestHandler::afterReply() {
  // state_.ip follows only a move that succeeded. The pending address is cleared either way, so a
  // failed move is not tried again after the next reply.
  if (pendingMove_ && *pendingMove_ != state_.ip && mover_.move(state_.ip, *pendingMove_)) {
    state_.ip = *pendingMove_;
  }
  pendingMove_.reset();
}

void RequestHandler::moveUnasked(const ktu::Ipv4Address& address) {
  log_.note("move-unasked to=" + dottedDecimal(address));
  // Neither the selection nor keepAddress is consulted here.
  if (address != state_.ip && mover_.move(state_.ip, address)) {
    state_.ip = address;
  }
}

bool RequestHandler::hasRequestCode(std::uint16_t port, std::span<const std::uint8_t> payload) {
  if (payload.size() != ktu::REQUEST_CODE_LENGTH) {
    malformed(port, payload, "length");
    return false;
  }
  // These requests carry their own port number as the word at offset 0, so an erase request that
  // lands on the run port is turned away.
  if (ktu::readWord(payload, payload.size(), 0) != port) {
    malformed(port, payload, "request-code");
    return false;
  }
  return true;
}

void RequestHandler::malformed(std::uint16_t port, std::span<const std::uint8_t> payload,
                               std::string_view why) {
  log_.note("malformed port=" + std::to_string(port) + " len=" + std::to_string(payload.size()) +
            " reason=" + std::string(why));
}

}  // namespace q41sim

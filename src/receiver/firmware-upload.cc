#include "receiver/firmware-upload.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <thread>

#include "link/datagram.h"
#include "link/exchange.h"
#include "receiver/image-file.h"
#include "receiver/protocol.h"
#include "receiver/request-table.h"
#include "receiver/requests.h"

namespace ktu {

namespace {

using Clock = std::chrono::steady_clock;

// Whether `copy` holds the same bytes as `taken`.
bool sameReply(const Datagram& copy, const Datagram& taken) {
  const auto bytes = std::span(copy.payload).first(copy.received());
  return copy.received() == taken.received() &&
         std::equal(bytes.begin(), bytes.end(), taken.payload.begin());
}

// Counts into `outcome` the replies from the receiver's load port among
// the datagrams dropped while no block awaits a reply; a copy of `taken`,
// the reply taken last, is none.
class StrayReplies {
 public:
  using Dropped = std::function<void(const Datagram&)>;
  StrayReplies(UploadOutcome& outcome, const Receiver& receiver, const Datagram& taken,
               const std::size_t& sent)
      : outcome_(outcome), receiver_(receiver), taken_(taken), sent_(sent) {}

  void operator()(const Datagram& dropped) const {
    const bool fromLoadPort = dropped.peerPort == rowOf(Request::kLoadBlock).port &&
                              dropped.peerAddress == receiver_.address;
    if (!fromLoadPort || (!outcome_.replyCodes.empty() && sameReply(dropped, taken_))) {
      return;
    }
    if (outcome_.strayReplies++ == 0) {
      outcome_.blocksSentAtFirstStray = sent_;
    }
  }

 private:
  UploadOutcome& outcome_;
  const Receiver& receiver_;
  const Datagram& taken_;
  const std::size_t& sent_;
};

// Where the last reply taken answered an earlier block, the last block's
// own reply is still on its way: it comes within about the slowest round
// trip of the upload. Waits that long, then drops what came, counted.
void lookForLateReplies(Endpoint& endpoint, const StepCheck& check, Clock::duration slowest,
                        const StrayReplies& strays) {
  if (check.lastReplyTaken) {
    check.lastReplyTaken();
  }
  const auto wait =
      std::min(check.lateReplyLimit,
               std::chrono::ceil<std::chrono::milliseconds>(2 * slowest) + check.lateReplyMargin);
  if (check.pause) {
    check.pause(wait);
  } else {
    std::this_thread::sleep_for(wait);
  }
  endpoint.discardQueuedShowing(strays);
}

}  // namespace

UploadClock::UploadClock()
    : UploadClock([] { return std::time(nullptr); },
                  [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }) {}

std::uint16_t UploadClock::beginUpload() {
  std::time_t now = now_();
  // Looked at often, as the wait ends with the second and whole seconds
  // tell nothing finer.
  while (lastBegan_ && now == *lastBegan_) {
    pause_(std::chrono::milliseconds(10));
    now = now_();
  }
  lastBegan_ = now;
  return drawLoadSession(now);
}

UploadOutcome uploadFirmware(Endpoint& endpoint, Receiver& receiver,
                             std::span<const std::uint8_t> image, std::uint16_t loadSession,
                             const BlockReplyHandler& onBlockReply, const StepCheck& check) {
  UploadOutcome outcome;
  const std::size_t blocks = (image.size() + BLOCK_SIZE - 1) / BLOCK_SIZE;
  outcome.replyCodes.reserve(blocks);
  const std::uint16_t port = rowOf(Request::kLoadBlock).port;
  Datagram request;
  Datagram reply;
  std::size_t sent = 0;
  Clock::duration slowest{};
  const StrayReplies strays(outcome, receiver, reply, sent);
  const auto outOfStep = [&] {
    if (outcome.repliesInStep() || !check.stopWhenOutOfStep) {
      return false;
    }
    outcome.end = UploadOutcome::End::kRepliesOutOfStep;
    return true;
  };

  std::uint16_t blockSequence = 0;
  for (std::size_t offset = 0; offset < image.size(); offset += BLOCK_SIZE, ++blockSequence) {
    const auto data = image.subspan(offset, std::min(BLOCK_SIZE, image.size() - offset));
    // What came before the block cannot be its reply. Before the first,
    // whatever it is belongs to an earlier command; before a later one, a
    // reply from the load port answered a block already answered.
    endpoint.discardQueuedShowing(sent == 0 ? StrayReplies::Dropped{}
                                            : StrayReplies::Dropped(std::cref(strays)));
    if (outOfStep()) {
      return outcome;
    }
    request.peerPort = port;
    request.peerAddress = receiver.address;
    request.length = static_cast<std::int32_t>(writeRequest(
        request.payload, Request::kLoadBlock, blockArguments(loadSession, blockSequence, data)));
    static_cast<void>(endpoint.send(request, receiver.path));  // a lost send shows as no reply
    ++sent;
    const Clock::time_point sentAt = Clock::now();
    outcome.exchange = awaitDatagram(endpoint, reply, port, receiver.address);
    if (!outcome.exchange.accepted()) {
      outcome.end = UploadOutcome::End::kExchangeFailed;
      return outcome;
    }
    slowest = std::max(slowest, Clock::now() - sentAt);
    // Later blocks go back the way the reply came.
    learnSendPath(endpoint, reply, receiver.path);
    const std::uint16_t code = replyCode(reply.payload, reply.received());
    outcome.lastReplyCode = code;
    outcome.replyCodes.push_back(code);
    // The rule over all the replies, once they are all in.
    outcome.lastBlockConfirmed =
        offset + data.size() == image.size() && uploadSucceeds(outcome.replyCodes, blocks);
    const UploadStep step = onBlockReply ? onBlockReply(blockSequence, code) : UploadStep::kGoOn;
    // 8001 before the last block stops nothing: the blocks that remain
    // still go out.
    if (const ReplyVerdict verdict = judgeReply(Request::kLoadBlock, code); !verdict.done()) {
      outcome.end = verdict.end == ReplyVerdict::End::kRefused ? UploadOutcome::End::kDownloadFailed
                                                               : UploadOutcome::End::kUnknownReply;
      return outcome;
    }
    // After the last block there is nothing left to stop.
    if (step == UploadStep::kStop && offset + data.size() < image.size()) {
      outcome.end = UploadOutcome::End::kStopped;
      return outcome;
    }
  }
  if (sent > 0) {
    lookForLateReplies(endpoint, check, slowest, strays);
    outOfStep();
  }
  return outcome;
}

// Opened before the name is checked, so a missing file always reads as
// missing, whatever its name; its type is looked at once the name passes.
// The file is closed again before returning.
ImageRead readImage(const std::string& name, std::span<std::uint8_t> buffer, std::size_t& size) {
  if (name.find('\0') != std::string::npos) {
    return ImageRead::kCannotOpen;  // no such path can exist
  }
  const File file = openImageFile(name);
  if (!file) {
    return ImageRead::kCannotOpen;
  }
  if (!isImageName(name)) {
    return ImageRead::kInvalidType;
  }
  if (!isRegularFile(file.get())) {
    return ImageRead::kReadError;
  }
  // One read into a buffer one byte larger than the largest image: a read
  // that fills it has not met the end of the file.
  size = std::fread(buffer.data(), 1, buffer.size(), file.get());
  if (std::feof(file.get()) == 0 || std::ferror(file.get()) != 0) {
    return ImageRead::kReadError;
  }
  return ImageRead::kRead;
}

}  // namespace ktu

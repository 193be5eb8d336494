#include "site/upload-loop.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "receiver/discovery.h"
#include "receiver/protocol.h"
#include "receiver/request-table.h"
#include "receiver/requests.h"

namespace ktu {

struct UploadLoop::Upload {
  explicit Upload(SessionGenerator drawn) : sessions(drawn) {}
  enum class State {
    kAdded,     // nothing sent yet
    kAwaiting,  // block `next` is out, its reply awaited until `deadline`
    kAnswered,  // its reply came in this step; what follows is decided at the step's end
    kEnded,
  };
  std::size_t number = 0;
  MacAddress mac{};
  Ipv4Address address{};
  Receiver receiver;
  SessionGenerator sessions;
  std::uint64_t turn = 0;
  State state = State::kAdded;
  int attempts = 0;
  std::size_t next = 0;
  Clock::time_point deadline;
  std::uint16_t replyCode = 0;  // kAnswered: the reply's code
  bool secondReply = false;     // kAnswered: another reply came with it
  LoopAttempt attempt;
};

namespace {

// The port every block goes to and every block's reply comes from.
constexpr std::uint16_t kBlockPort = rowOf(Request::kLoadBlock).port;

// What READER_POLL_MS is to the demultiplexer: the pause after a failed
// receive.
constexpr std::chrono::milliseconds kFailedReceivePause{50};

}  // namespace

UploadLoop::UploadLoop(UploadLoopSetup setup, UploadLoopEvents& events)
    : setup_(std::move(setup)),
      events_(events),
      blocks_((setup_.image.size() + BLOCK_SIZE - 1) / BLOCK_SIZE) {
  if (!setup_.clock.now) {
    setup_.clock.now = [] { return Clock::now(); };
  }
  if (!setup_.clock.pause) {
    setup_.clock.pause = [](std::chrono::milliseconds pause) {
      std::this_thread::sleep_for(pause);
    };
  }
}

UploadLoop::~UploadLoop() = default;

UploadLoop::Added UploadLoop::add(std::size_t upload, const Sighting& target, std::uint32_t seed) {
  if (byAddress_.contains(target.record.address)) {
    return Added::kAddressBusy;
  }
  auto added = std::make_unique<Upload>(SessionGenerator(seed));
  added->number = upload;
  added->mac = target.record.mac;
  added->address = target.record.address;
  added->receiver = target.receiver;
  added->turn = setup_.reports != nullptr ? setup_.reports->taken() : 0;
  byAddress_[added->address] = added.get();
  uploads_.push_back(std::move(added));
  return Added::kAdded;
}

std::size_t UploadLoop::uploading() const {
  return uploads_.size();
}

std::vector<LoopUploadEnd> UploadLoop::step(std::chrono::milliseconds wait) {
  std::size_t started = 0;
  bool startsLeft = false;
  for (const auto& upload : uploads_) {
    if (upload->state == Upload::State::kAdded) {
      if (started == std::max<std::size_t>(1, setup_.beginningsAStep)) {
        startsLeft = true;
        break;
      }
      // One not begun when a stop is asked is not begun at all.
      if (events_.stopAsked(upload->number)) {
        notBegun(*upload);
        continue;
      }
      start(*upload);
      ++started;
    }
  }
  expire();
  const auto deadline = earliestDeadline();
  // Nothing awaited: news of an end, or uploads to begin, do not wait.
  if (!deadline && (startsLeft || !ended_.empty() || wait.count() <= 0)) {
    return finishStep();
  }
  // The uploads still to start wait no longer than the shortest wait.
  std::int64_t most = startsLeft ? 1 : wait.count();
  if (deadline) {
    most = std::min<std::int64_t>(
        most, std::chrono::ceil<std::chrono::milliseconds>(*deadline - setup_.clock.now()).count());
  }
  // A time-out of 0 would wait for ever.
  const auto waitMs = static_cast<std::int32_t>(std::max<std::int64_t>(1, most));
  const std::int32_t set = setWait(waitMs);
  const std::int32_t result = set != 0 ? set : setup_.endpoint.receive(received_);
  if (!isSocketError(result)) {
    take(received_);
    // What queued behind it is taken before any block goes, so that a
    // second reply to a block is seen as one before the next block can
    // take it for its own.
    setup_.endpoint.discardQueuedShowing([this](const Datagram& queued) { take(queued); });
  } else if (result != wsa::kTimedOut) {
    ++counts_.receiveErrors;
    setup_.clock.pause(std::min(kFailedReceivePause, std::chrono::milliseconds(waitMs)));
  }
  expire();
  for (const auto& upload : uploads_) {
    if (upload->state == Upload::State::kAnswered) {
      advance(*upload);
    }
  }
  return finishStep();
}

std::vector<LoopUploadEnd> UploadLoop::finishStep() {
  std::erase_if(uploads_, [this](const std::unique_ptr<Upload>& upload) {
    if (upload->state != Upload::State::kEnded) {
      return false;
    }
    byAddress_.erase(upload->address);
    return true;
  });
  return std::exchange(ended_, {});
}

std::vector<LoopUploadEnd> UploadLoop::run() {
  std::vector<LoopUploadEnd> all;
  while (!uploads_.empty()) {
    std::vector<LoopUploadEnd> ended = step(std::chrono::milliseconds(setup_.timeoutMs));
    std::move(ended.begin(), ended.end(), std::back_inserter(all));
  }
  return all;
}

// The selection just before the first block, as uploadToTarget sends it.
void UploadLoop::start(Upload& upload) {
  if (const std::int32_t sent = broadcastSelection(setup_.endpoint, upload.receiver);
      isSocketError(sent)) {
    LoopUploadEnd end{upload.number, LoopUploadEnd::End::kSelectionNotSent, {}, std::nullopt};
    end.outcome.end = OperationOutcome::End::kSelectionNotSent;
    end.outcome.error = sent;
    end.outcome.receiver = upload.receiver;
    upload.state = Upload::State::kEnded;
    ended_.push_back(std::move(end));
    return;
  }
  beginAttempt(upload);
}

void UploadLoop::notBegun(Upload& upload) {
  LoopUploadEnd end{upload.number, LoopUploadEnd::End::kStopped, {}, std::nullopt};
  end.outcome.end = OperationOutcome::End::kStopped;
  end.outcome.receiver = upload.receiver;
  upload.state = Upload::State::kEnded;
  ended_.push_back(std::move(end));
}

void UploadLoop::beginAttempt(Upload& upload) {
  ++upload.attempts;
  upload.attempt = LoopAttempt{};
  upload.attempt.loadSession = upload.sessions.next();
  upload.attempt.replyCodes.reserve(blocks_);
  upload.next = 0;
  events_.attemptStarted(upload.number, blocks_, setup_.clock.now());
  if (blocks_ == 0) {
    // An empty image sends nothing, and nothing of it is tried again.
    events_.attemptEnded(upload.number, upload.attempt, false);
    finish(upload, LoopAttempt::End::kAllBlocksSent);
    return;
  }
  sendBlock(upload);
}

void UploadLoop::sendBlock(Upload& upload) {
  const std::size_t offset = upload.next * BLOCK_SIZE;
  const auto data =
      setup_.image.subspan(offset, std::min(BLOCK_SIZE, setup_.image.size() - offset));
  request_.peerAddress = upload.address;
  request_.peerPort = kBlockPort;
  request_.length = static_cast<std::int32_t>(writeRequest(
      request_.payload, Request::kLoadBlock,
      blockArguments(upload.attempt.loadSession, static_cast<std::uint16_t>(upload.next), data)));
  upload.state = Upload::State::kAwaiting;
  upload.deadline = setup_.clock.now() + std::chrono::milliseconds(setup_.timeoutMs);
  // A lost send shows as a missing reply.
  static_cast<void>(setup_.endpoint.send(request_, upload.receiver.path));
}

void UploadLoop::take(const Datagram& datagram) {
  if (datagram.peerPort == kBlockPort) {
    if (const auto found = byAddress_.find(datagram.peerAddress); found != byAddress_.end()) {
      Upload& upload = *found->second;
      if (upload.state == Upload::State::kAwaiting) {
        ++counts_.replies;
        upload.state = Upload::State::kAnswered;
        upload.replyCode = replyCode(datagram.payload, datagram.received());
        upload.secondReply = false;
        learnSendPath(setup_.endpoint, datagram, upload.receiver.path);
        return;
      }
      if (upload.state == Upload::State::kAnswered) {
        ++counts_.replies;
        upload.secondReply = true;
        return;
      }
    }
  }
  ++counts_.heard;
  events_.heard(datagram);
}

void UploadLoop::advance(Upload& upload) {
  if (upload.secondReply) {
    endAttempt(upload, LoopAttempt::End::kOutOfStep);
    return;
  }
  LoopAttempt& attempt = upload.attempt;
  const std::uint16_t code = upload.replyCode;
  attempt.lastReplyCode = code;
  attempt.replyCodes.push_back(code);
  attempt.answered = upload.next + 1;
  const bool last = attempt.answered == blocks_;
  attempt.lastBlockConfirmed = last && uploadSucceeds(attempt.replyCodes, blocks_);
  events_.blockAnswered(upload.number, attempt.answered, setup_.clock.now());
  // 8001 before the last block stops nothing: the blocks that remain
  // still go out.
  if (const ReplyVerdict verdict = judgeReply(Request::kLoadBlock, code); !verdict.done()) {
    endAttempt(upload, verdict.end == ReplyVerdict::End::kRefused
                           ? LoopAttempt::End::kDownloadFailed
                           : LoopAttempt::End::kUnknownReply);
  } else if (last) {
    endAttempt(upload, LoopAttempt::End::kAllBlocksSent);
  } else if (events_.stopAsked(upload.number)) {
    endAttempt(upload, LoopAttempt::End::kStopped);
  } else {
    ++upload.next;
    sendBlock(upload);
  }
}

void UploadLoop::endAttempt(Upload& upload, LoopAttempt::End end) {
  upload.attempt.end = end;
  // Only a reply that did not come, or one that could not be told from
  // another's, is tried again: a code that refuses would refuse again.
  const bool again = (end == LoopAttempt::End::kNoReply || end == LoopAttempt::End::kOutOfStep) &&
                     upload.attempts <= setup_.retries && !events_.stopAsked(upload.number);
  events_.attemptEnded(upload.number, upload.attempt, again);
  if (again) {
    beginAttempt(upload);
  } else {
    finish(upload, end);
  }
}

void UploadLoop::finish(Upload& upload, LoopAttempt::End end) {
  using Operation = OperationOutcome::End;
  upload.state = Upload::State::kEnded;
  const LoopAttempt& attempt = upload.attempt;
  LoopUploadEnd ended{upload.number, LoopUploadEnd::End::kProofPending, {}, std::nullopt};
  OperationOutcome& outcome = ended.outcome;
  outcome.receiver = upload.receiver;
  outcome.attempts = upload.attempts;
  outcome.changed = true;
  outcome.code = attempt.lastReplyCode;
  const auto endAs = [&ended](LoopUploadEnd::End loop, Operation operation) {
    ended.end = loop;
    ended.outcome.end = operation;
  };
  switch (end) {
    case LoopAttempt::End::kNoReply:
      outcome.exchange = {ExchangeResult::End::kSocketError, wsa::kTimedOut};
      outcome.block = attempt.answered + 1;
      endAs(LoopUploadEnd::End::kBlockNoReply, Operation::kBlockNoReply);
      break;
    case LoopAttempt::End::kOutOfStep:
      outcome.block = attempt.answered + 1;
      endAs(LoopUploadEnd::End::kOutOfStep, Operation::kBlockUnknown);
      break;
    case LoopAttempt::End::kDownloadFailed:
      outcome.block = attempt.answered;
      endAs(LoopUploadEnd::End::kBlockRefused, Operation::kBlockRefused);
      break;
    case LoopAttempt::End::kUnknownReply:
      outcome.block = attempt.answered;
      endAs(LoopUploadEnd::End::kBlockUnknown, Operation::kBlockUnknown);
      break;
    case LoopAttempt::End::kStopped:
      endAs(LoopUploadEnd::End::kStopped, Operation::kStopped);
      break;
    case LoopAttempt::End::kAllBlocksSent:
      if (!attempt.lastBlockConfirmed) {
        endAs(LoopUploadEnd::End::kNotConfirmed, Operation::kNotConfirmed);
        break;
      }
      // The replies came from the address, and say nothing of whose they
      // are: the target's own report there proves that the image went to it.
      ended.proof = PendingProof{upload.mac, upload.address, upload.turn,
                                 setup_.clock.now() + setup_.listenWindow};
      if (setup_.reports != nullptr) {
        setup_.reports->awaitProof(upload.mac, upload.address);
      }
      break;
  }
  ended_.push_back(std::move(ended));
}

void UploadLoop::expire() {
  const Clock::time_point now = setup_.clock.now();
  for (const auto& upload : uploads_) {
    if (upload->state == Upload::State::kAwaiting && upload->deadline <= now) {
      endAttempt(*upload, LoopAttempt::End::kNoReply);
    }
  }
}

std::optional<UploadLoop::Clock::time_point> UploadLoop::earliestDeadline() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& upload : uploads_) {
    if (upload->state == Upload::State::kAwaiting && (!earliest || upload->deadline < *earliest)) {
      earliest = upload->deadline;
    }
  }
  return earliest;
}

std::int32_t UploadLoop::setWait(std::int32_t milliseconds) {
  // Told again only when it changed: most waits end with a reply well
  // within the time-out.
  if (milliseconds == waitMs_) {
    return 0;
  }
  const std::int32_t error = setup_.endpoint.setReceiveTimeout(milliseconds);
  waitMs_ = error == 0 ? milliseconds : -1;
  return error;
}

}  // namespace ktu

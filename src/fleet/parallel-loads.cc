/*
 * Loads several targets at once, a thread for each, over one shared endpoint that a demultiplexer
 * splits into a conversation per address. The run's thread calls start and then awaitChange, which
 * hands back the ends and joins their threads; reporting and logging of results stay on that
 * thread. mutex_ guards the thread map, the ends and two counts: uploading_ falls when a target's
 * blocks are done, working_ when its end is collected. loadInParallel keeps to the permitted width
 * by the first count, drains by the second, and then loads targets that had an unanswered block
 * again, one by one.
 */
#include "fleet/parallel-loads.h"

#include <utility>

#include "fleet/address-texts.h"
#include "fleet/text-output.h"
#include "receiver/protocol.h"
#include "site/addresses.h"
#include "site/reply-deadline.h"

namespace ktu::fleet {

ParallelLoads::ParallelLoads(ParallelSetup setup)
    : setup_(std::move(setup)), demultiplexer_(setup_.shared) {}

ParallelLoads::~ParallelLoads() {
  // Asks the uploads to stop, or the joins below could last as long as the loads.
  abandon();
  std::map<std::size_t, std::thread> threads;
  {
    const std::scoped_lock lock(mutex_);
    // Taken out under the lock but joined without it: a thread needs mutex_ to hand over its end,
    // so joining while holding it would deadlock. The demultiplexer stops last because the threads
    // use its conversations until they return.
    threads.swap(threads_);
  }
  for (auto& [index, thread] : threads) {
    thread.join();
  }
  demultiplexer_.stop();
}

std::int32_t ParallelLoads::open() {
  return demultiplexer_.adopt(TOOL_PORT);
}

void ParallelLoads::start(std::size_t index, const Sighting& target, std::uint32_t seed) {
  // Held until the thread is in the map. A quick thread cannot post its end before that, so
  // awaitChange finds an entry for every end it collects.
  const std::scoped_lock lock(mutex_);
  ++uploading_;
  ++working_;
  // The thread's own copy: the caller's sighting may be the one heard at
  // listening, which its turn may find moved.
  threads_[index] = std::thread([this, index, target, seed] {
    Ended ended{index, workOn(target, seed)};
    const std::scoped_lock endLock(mutex_);
    ended_.push_back(std::move(ended));
    changed_.notify_all();
  });
}

std::size_t ParallelLoads::uploading() const {
  const std::scoped_lock lock(mutex_);
  return uploading_;
}

std::size_t ParallelLoads::working() const {
  const std::scoped_lock lock(mutex_);
  return working_;
}

std::vector<ParallelLoads::Ended> ParallelLoads::awaitChange(std::chrono::milliseconds wait) {
  std::vector<Ended> ended;
  std::vector<std::thread> finished;
  {
    std::unique_lock lock(mutex_);
    // Either an end or a freed place wakes the caller, so a new target can start while another
    // still awaits its proof. When the wait runs out, the result is empty.
    const std::size_t uploadingBefore = uploading_;
    changed_.wait_for(lock, wait, [&] { return !ended_.empty() || uploading_ != uploadingBefore; });
    ended.swap(ended_);
    working_ -= ended.size();
    for (const Ended& end : ended) {
      const auto found = threads_.find(end.index);
      finished.push_back(std::move(found->second));
      threads_.erase(found);
    }
  }
  // Each has handed its end over: all that is left of it is to return.
  for (std::thread& thread : finished) {
    thread.join();
  }
  return ended;
}

void ParallelLoads::uploadEnded() {
  const std::scoped_lock lock(mutex_);
  --uploading_;
  changed_.notify_all();
}

bool ParallelLoads::stopping() const {
  return abandoned_ || (setup_.stopRequested && setup_.stopRequested());
}

std::variant<TargetResult, Refusal> ParallelLoads::workOn(const Sighting& heard,
                                                          std::uint32_t seed) {
  // Its place is given up once its blocks are done: the wait for its
  // proof sends nothing.
  struct Place {
    ParallelLoads& loads;
    bool held = true;
    void giveUp() {
      // The exchange makes the second call do nothing, so the count falls once per target. The
      // destructor covers the early returns and exceptions.
      if (std::exchange(held, false)) {
        loads.uploadEnded();
      }
    }
    ~Place() { giveUp(); }
  } place{*this};

  auto now = targetAtItsTurn(heard, setup_.reports, setup_.subnets, setup_.settings);
  if (auto* refusal = std::get_if<Refusal>(&now)) {
    return std::move(*refusal);
  }
  const auto& target = std::get<Sighting>(now);
  const Ipv4Address address = target.record.address;
  if (address != heard.record.address) {
    setup_.say(workedAtNewAddressLine(target.record.mac, address, heard.record.address));
  }
  // One conversation a peer: a reply names no target, only its address.
  const std::unique_ptr<Conversation> conversation = demultiplexer_.conversationWith(address);
  if (!conversation) {
    return Refusal{TargetEnd::kRefused,
                   dottedDecimal(address) + " is worked for another target at the same time"};
  }
  ReplyDeadlineEndpoint endpoint(*conversation);
  if (const std::int32_t error = endpoint.open(TOOL_PORT, setup_.settings.timeoutMs); error != 0) {
    return Refusal{TargetEnd::kFailed, "the target's conversation could not be opened (error " +
                                           std::to_string(error) + "); nothing sent"};
  }
  // The empty braces leave out the neighbour forgetter, which a load does not use. The last value
  // says that reports do not come through this conversation; they are read from setup_.reports.
  Work work{endpoint,
            setup_.settings,
            setup_.heard,
            setup_.err,
            &setup_.progress,
            {},
            [this] { return stopping(); },
            &setup_.reports,
            true};
  SessionGenerator sessions(seed);
  auto step = uploadTarget(work, target, setup_.image, setup_.plan, sessions);
  // Given up before the wait for the proof, so that the next target may begin its blocks
  // meanwhile.
  place.giveUp();
  if (auto* pending = std::get_if<PendingLoad>(&step)) {
    return confirmTarget(work, std::move(*pending));
  }
  return std::get<TargetResult>(std::move(step));
}

namespace {

// The state of one load in parallel, on the run's thread.
class ParallelRun {
 public:
  ParallelRun(ParallelLoads& loads, const ParallelTurns& turns) : loads_(loads), turns_(turns) {}

  void startEach() {
    for (std::size_t index = 0; index < turns_.count && starting_; ++index) {
      const Sighting* target = turns_.worked(index);
      if (target == nullptr) {
        starting_ = turns_.reportUnworked(index);
        continue;
      }
      // With a width of 4, a fifth target waits here until the uploads fall to 3. A stop or a
      // failed log also ends the wait, hence the test that follows.
      awaitWhile([&] { return starting_ && loads_.uploading() >= turns_.width; });
      if (!starting_) {
        break;
      }
      if (!turns_.logStart(index)) {
        starting_ = false;
        break;
      }
      loads_.start(index, *target, turns_.seed());
    }
    // Runs after a stop too: threads already started must end and be reported.
    awaitWhile([&] { return loads_.working() > 0; });
  }

  // Alone, one after another; a stop leaves them the ends they had.
  void retryAlone() {
    for (Unanswered& target : unanswered_) {
      halt();
      if (!starting_) {
        turns_.report(target.index, target.result);
        continue;
      }
      loads_.start(target.index, *turns_.worked(target.index), turns_.seed());
      std::vector<ParallelLoads::Ended> ended;
      // startEach has drained the others, so the first end to arrive is this target's.
      while (ended.empty()) {
        ended = loads_.awaitChange(kWait);
        halt();
      }
      take(std::move(ended), &target.result);
    }
  }

  [[nodiscard]] const std::vector<MacAddress>& partial() const { return partial_; }

 private:
  static constexpr std::chrono::milliseconds kWait{READER_POLL_MS * 4};

  struct Unanswered {
    std::size_t index;
    TargetResult result;  // its end in parallel
  };

  void halt() {
    // starting_ makes this act once. After it, no target is started, and those uploading are told
    // to stop.
    if (starting_ && turns_.stopping()) {
      starting_ = false;
      loads_.abandon();
    }
  }

  void awaitWhile(const std::function<bool()>& busy) {
    while (busy()) {
      take(loads_.awaitChange(kWait), nullptr);
      halt();
    }
  }

  // `before`: the end that a target loaded again alone had in parallel.
  void take(std::vector<ParallelLoads::Ended> ended, const TargetResult* before) {
    for (ParallelLoads::Ended& end : ended) {
      TargetResult result = resultOf(end);
      if (before != nullptr) {
        // The record covers both loads: 3 attempts in parallel and 2 alone are recorded as 5.
        result.record.attempts += before->record.attempts;
        result.record.changed = true;
        result.record.retriedAlone = true;
      } else if (result.blockUnanswered && starting_ && !turns_.stopping()) {
        turns_.say("ktu-fleet: " + hyphenatedHex(result.record.mac) + ": " +
                   printable(result.record.error.value_or("")) +
                   "; tried again alone after the others\n");
        // Kept back without a report, so that the target is reported once, by retryAlone.
        unanswered_.push_back({end.index, std::move(result)});
        continue;
      }
      if (result.partialImage) {
        partial_.push_back(result.record.mac);
      }
      // A log that failed starts no further target, and leaves those
      // uploading to end: stopped, they would hold part of the image.
      if (!turns_.report(end.index, result)) {
        starting_ = false;
      }
    }
  }

  TargetResult resultOf(ParallelLoads::Ended& ended) const {
    // A refusal has no record of its own, so the turns make a result of it, and the rest of take
    // treats both alike.
    if (const auto* refusal = std::get_if<Refusal>(&ended.end)) {
      return turns_.refused(ended.index, *refusal);
    }
    return std::get<TargetResult>(std::move(ended.end));
  }

  ParallelLoads& loads_;
  const ParallelTurns& turns_;
  std::vector<Unanswered> unanswered_;
  std::vector<MacAddress> partial_;
  bool starting_ = true;  // false once a stop, or a log that failed, ends the run
};

}  // namespace

std::vector<MacAddress> loadInParallel(ParallelLoads& loads, const ParallelTurns& turns) {
  ParallelRun run(loads, turns);
  run.startEach();
  run.retryAlone();
  return run.partial();
}

}  // namespace ktu::fleet

// Many uploads at once over the one socket, stepped from one loop on the
// caller's thread: no thread of their own, however many there are. Each
// upload is a small state machine (its selection, then block k out and its
// reply awaited until a deadline of its own, then block k + 1), and the
// loop waits on the socket until the next reply or the earliest deadline.
// Replies are told from one another by their source address, as a
// conversation tells them. Every datagram that is no upload's reply goes
// to the loop's owner, so that the status reports reach whoever keeps
// them. Each upload sends what uploadToTarget sends to its target alone,
// in the same order; nothing here prints.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "link/datagram.h"
#include "link/endpoint.h"
#include "link/exchange.h"
#include "receiver/firmware-upload.h"
#include "receiver/receiver.h"
#include "site/operations.h"
#include "site/report-watch.h"
#include "site/sightings.h"

namespace ktu {

// The loop's time: the steady clock, or one a test drives.
struct LoopClock {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // A wait with nothing to receive by: after a receive that failed, so
  // that a socket that keeps failing does not hold a core.
  std::function<void(std::chrono::milliseconds)> pause;
};

// How one attempt of an upload ended, with the replies it had.
struct LoopAttempt {
  enum class End {
    kAllBlocksSent,   // every block went and was answered as done
    kDownloadFailed,  // a reply said the download failed
    kUnknownReply,    // a reply with a code the upload does not know
    kNoReply,         // a block's reply did not come by its deadline
    kOutOfStep,       // a second reply came to one block: replies and blocks are out of step
    kStopped,         // a stop was asked with blocks still to go
  };
  End end = End::kAllBlocksSent;
  std::uint16_t loadSession = 0;
  std::size_t answered = 0;  // blocks whose reply was taken
  std::optional<std::uint16_t> lastReplyCode;
  std::vector<std::uint16_t> replyCodes;  // one a block answered, in the order sent
  // Every block answered as done and the last with 8001.
  bool lastBlockConfirmed = false;
};

// What the uploads tell as they go, each naming its upload by the number
// the loop was given with it. Called on the loop's thread, from step().
class UploadLoopEvents {
 public:
  using Clock = std::chrono::steady_clock;
  UploadLoopEvents() = default;
  virtual ~UploadLoopEvents() = default;
  UploadLoopEvents(const UploadLoopEvents&) = delete;
  UploadLoopEvents& operator=(const UploadLoopEvents&) = delete;

  virtual void attemptStarted(std::size_t upload, std::size_t blocks, Clock::time_point now) = 0;
  virtual void blockAnswered(std::size_t upload, std::size_t blocksAnswered,
                             Clock::time_point now) = 0;
  // `again`: the upload starts again from its first block, with a new
  // loadSession.
  virtual void attemptEnded(std::size_t upload, const LoopAttempt& attempt, bool again) = 0;
  // Asked before an upload begins, between blocks and before an attempt
  // again: true stops the upload there, and tries nothing again.
  virtual bool stopAsked(std::size_t upload) = 0;
  // A datagram that is no upload's reply: a status report, or a reply
  // from an address no upload awaits.
  virtual void heard(const Datagram& datagram) = 0;
};

// How one upload ended.
struct LoopUploadEnd {
  enum class End {
    kProofPending,      // every block went and was confirmed: `proof` awaits its own report
    kSelectionNotSent,  // outcome.error: the send's; nothing else was sent
    kBlockNoReply,      // outcome.block (from 1) had no reply, in the last attempt
    kBlockRefused,      // outcome.block was refused: the download failed
    kBlockUnknown,      // outcome.block had a reply the upload does not know
    kOutOfStep,         // outcome.block had a second reply in the last attempt
    // Stopped between blocks: the receiver holds part of the image. With
    // outcome.attempts 0, stopped before it began: nothing was sent to it.
    kStopped,
    kNotConfirmed,  // every block went, the last not answered with 8001
  };
  std::size_t upload = 0;
  End end = End::kProofPending;
  // The facts as uploadToTarget gives them. Its end is the nearest one the
  // one-at-a-time upload has: kBlockUnknown for kOutOfStep.
  OperationOutcome outcome;
  std::optional<PendingProof> proof;  // kProofPending only
};

struct UploadLoopSetup {
  // Open on the tool's port; the loop sets its receive time-out as it waits.
  Endpoint& endpoint;
  std::span<const std::uint8_t> image;
  std::int32_t timeoutMs = 10000;  // the wait for each block's reply
  int retries = 0;                 // attempts again after no reply or out of step
  // The wait for a proof, from the end of the upload.
  std::chrono::milliseconds listenWindow{10000};
  // Marks each upload's turn, and keeps the proofs awaited; null: none.
  ReportWatch* reports = nullptr;
  LoopClock clock;
  // Uploads that begin in one step, at least 1. A whole segment begun at
  // once answers in one burst, a reply of every target at the same moment
  // for every block, and a burst of 200 overflows a receive buffer of the
  // platform's default size; begun one a step, the targets keep their
  // replies apart. And each selection is a broadcast, which a large
  // segment makes dear to send: the replies of those uploading already
  // wait behind one at most.
  std::size_t beginningsAStep = 1;
};

class UploadLoop {
 public:
  // The setup and `events` are the caller's; `events` must outlive this.
  UploadLoop(UploadLoopSetup setup, UploadLoopEvents& events);
  ~UploadLoop();
  UploadLoop(const UploadLoop&) = delete;
  UploadLoop& operator=(const UploadLoop&) = delete;

  enum class Added {
    kAdded,
    kAddressBusy,  // an upload to the same address has not ended: a reply could answer either
  };
  // The upload to `target`, numbered `upload`, its loadSessions drawn from
  // `seed`; its selection and first block go at the next step. Its turn is
  // marked now.
  Added add(std::size_t upload, const Sighting& target, std::uint32_t seed);
  // Uploads added that have not ended.
  [[nodiscard]] std::size_t uploading() const;

  // Starts the uploads added, then waits at most `wait` for a datagram
  // (less where a deadline comes first), and takes it and all queued
  // behind it. With no upload under way it waits all the same, and what
  // comes goes to heard(): the proofs of the uploads ended come so. Returns
  // the uploads that ended, in the order they ended.
  std::vector<LoopUploadEnd> step(std::chrono::milliseconds wait);
  // Steps until every upload added has ended.
  std::vector<LoopUploadEnd> run();

  struct Counts {
    std::uint64_t replies = 0;        // taken as a block's reply
    std::uint64_t heard = 0;          // handed to heard()
    std::uint64_t receiveErrors = 0;  // receives that failed, time-outs aside
  };
  [[nodiscard]] const Counts& counts() const { return counts_; }

 private:
  struct Upload;
  using Clock = std::chrono::steady_clock;

  std::vector<LoopUploadEnd> finishStep();
  void start(Upload& upload);
  void notBegun(Upload& upload);
  void beginAttempt(Upload& upload);
  void sendBlock(Upload& upload);
  void take(const Datagram& datagram);
  void advance(Upload& upload);
  void endAttempt(Upload& upload, LoopAttempt::End end);
  void finish(Upload& upload, LoopAttempt::End end);
  void expire();
  [[nodiscard]] std::optional<Clock::time_point> earliestDeadline() const;
  std::int32_t setWait(std::int32_t milliseconds);

  UploadLoopSetup setup_;
  UploadLoopEvents& events_;
  std::size_t blocks_ = 0;
  std::vector<std::unique_ptr<Upload>> uploads_;  // in the order added
  std::map<Ipv4Address, Upload*> byAddress_;
  std::vector<LoopUploadEnd> ended_;
  Datagram request_;
  Datagram received_;
  std::int32_t waitMs_ = -1;  // the receive time-out the endpoint was told last
  Counts counts_;
};

}  // namespace ktu

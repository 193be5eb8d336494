#include "site/operations.h"

#include <algorithm>
#include <utility>

#include "link/ipv4-address.h"
#include "receiver/discovery.h"
#include "receiver/requests.h"

namespace ktu {
namespace {

using End = OperationOutcome::End;

OperationOutcome ended(OperationOutcome outcome, End end) {
  outcome.end = end;
  return outcome;
}

LoadUpload finished(OperationOutcome outcome, End end) {
  return LoadUpload{ended(std::move(outcome), end), std::nullopt};
}

// Broadcasts the selection message with the target's MAC, by the way its
// reports came, and gives every reply after it the time-out. Returns the
// outcome's end when it could not.
std::optional<End> select(SiteWork& work, const Receiver& receiver, OperationOutcome& outcome) {
  if (const std::int32_t sent = broadcastSelection(work.endpoint, receiver); isSocketError(sent)) {
    outcome.error = sent;
    return End::kSelectionNotSent;
  }
  if (const std::int32_t set = work.endpoint.setReceiveTimeout(work.timeoutMs); set != 0) {
    outcome.error = set;
    return End::kTimeoutNotSet;
  }
  return std::nullopt;
}

Sightings listeningAfter(const SiteWork& work) {
  return work.heard.listeningAgain();
}

std::uint64_t turnMark(const SiteWork& work) {
  return work.reports != nullptr ? work.reports->taken() : 0;
}

// Another MAC heard from `address` since the mark `turn`, if any.
std::optional<MacAddress> holderSince(const SiteWork& work, const Ipv4Address& address,
                                      const MacAddress& mac, std::uint64_t turn) {
  if (work.reports == nullptr) {
    return std::nullopt;
  }
  const std::vector<MacAddress> others = work.reports->othersFrom(address, mac, turn);
  return others.empty() ? std::nullopt : std::optional(others.front());
}

// The next status report from `address` that carries `mac`, within the
// listen window; nothing when none came.
std::optional<HeardReceiver> awaitReport(SiteWork& work, const Ipv4Address& address,
                                         const MacAddress& mac) {
  Sightings after = listeningAfter(work);
  std::optional<HeardReceiver> found;
  listenForReports(work.endpoint, work.listenWindow, after,
                   [&](const Sighting& sighting, SightingChange, const Datagram& report) {
                     if (sighting.record.mac == mac && report.peerAddress == address) {
                       found = sighting.record;
                       return true;
                     }
                     return false;
                   });
  return found;
}

// What was heard of the address a target was worked at, from its turn on.
struct AfterWork {
  std::optional<std::string> own;    // its own report's application version
  std::optional<MacAddress> holder;  // another MAC reported from that address
  // The other versions its reports showed: before the proof with a version
  // expected, after it without.
  std::vector<std::string> otherVersions;
};

// What the watch took already: another MAC from the address since the
// turn, or the target's own report (its MAC, from the address or naming
// it as its own) since its upload ended and by the deadline.
AfterWork takenSince(const SiteWork& work, const PendingProof& proof) {
  AfterWork found;
  found.holder = holderSince(work, proof.address, proof.mac, proof.turn);
  if (found.holder || work.reports == nullptr) {
    return found;
  }
  if (const auto own = work.reports->proofOf(proof.mac, proof.address);
      own && own->taken <= proof.deadline) {
    found.own = own->applicationVersion;
  }
  found.otherVersions = work.reports->otherVersionsOf(proof.mac, proof.address);
  return found;
}

// The same, where the reports reach the watch alone: each one taken is
// looked at until the deadline. The mark is read before the look, so that
// a report taken in between is not waited for in vain.
AfterWork awaitOwnReportOnWatch(const SiteWork& work, const PendingProof& proof) {
  for (;;) {
    const std::uint64_t mark = work.reports->taken();
    AfterWork found = takenSince(work, proof);
    if (found.holder || found.own || !work.reports->awaitReportAfter(mark, proof.deadline)) {
      return found;
    }
  }
}

// Listens for the target's own report until the deadline. A report from
// the address with another MAC ends the listening: that receiver holds it.
AfterWork awaitOwnReport(SiteWork& work, const PendingProof& proof,
                         const std::optional<std::string>& expectVersion) {
  if (work.reportsArriveElsewhere && work.reports != nullptr) {
    return awaitOwnReportOnWatch(work, proof);
  }
  // What came since the last receive goes to the watch first: it may be
  // all the proof needs.
  if (work.reports != nullptr) {
    work.endpoint.discardQueued();
  }
  AfterWork found = takenSince(work, proof);
  if (found.holder || found.own) {
    return found;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(proof.deadline -
                                                                 std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    return found;
  }
  Sightings after = listeningAfter(work);
  listenForReports(work.endpoint, left, after,
                   [&](const Sighting& sighting, SightingChange, const Datagram& report) {
                     const Ipv4Address source = report.peerAddress;
                     if (sighting.record.mac == proof.mac) {
                       if (source == proof.address || sighting.record.reportedIp == proof.address) {
                         const std::string& shown = sighting.record.applicationVersion;
                         if (expectVersion && shown != *expectVersion) {
                           if (std::find(found.otherVersions.begin(), found.otherVersions.end(),
                                         shown) == found.otherVersions.end()) {
                             found.otherVersions.push_back(shown);
                           }
                           return false;
                         }
                         found.own = shown;
                         return true;
                       }
                     } else if (source == proof.address) {
                       found.holder = sighting.record.mac;
                       return true;
                     }
                     return false;
                   });
  return found;
}

// After a set-IP to `wanted`: every receiver but `target` now heard from
// `wanted`, or heard from an address other than the one it had before.
std::vector<MacAddress> othersThatMoved(const Sightings& before, const Sightings& after,
                                        const MacAddress& target, const Ipv4Address& wanted) {
  std::vector<MacAddress> moved;
  const auto note = [&moved](const MacAddress& mac) {
    if (std::find(moved.begin(), moved.end(), mac) == moved.end()) {
      moved.push_back(mac);
    }
  };
  for (const Sighting& other : after.all()) {
    if (other.record.mac != target && other.heardFrom(wanted)) {
      note(other.record.mac);
    }
  }
  for (const Sighting& earlier : before.all()) {
    const Sighting* now = after.find(earlier.record.mac);
    if (earlier.record.mac != target && now != nullptr &&
        (now->record.address != earlier.record.address || now->ambiguous())) {
      note(earlier.record.mac);
    }
  }
  return moved;
}

// Each attempt's session differs from the one before, so that the
// receiver cannot take a late block of that attempt as one of this one's.
std::optional<std::uint16_t> nextSession(SessionGenerator& sessions,
                                         std::optional<std::uint16_t> last) {
  std::uint16_t session = sessions.next();
  while (session == last) {
    session = sessions.next();
  }
  return session;
}

// Only a reply that did not come, or replies out of step, are tried again:
// a code that refuses would refuse again.
bool isRetried(const UploadOutcome& upload) {
  return upload.end == UploadOutcome::End::kExchangeFailed ||
         upload.end == UploadOutcome::End::kRepliesOutOfStep;
}

}  // namespace

LoadUpload uploadToTarget(SiteWork& work, const Sighting& target,
                          std::span<const std::uint8_t> image, const LoadOptions& options,
                          SessionGenerator& sessions, const UploadEvents& events) {
  const std::uint64_t turn = turnMark(work);
  OperationOutcome outcome;
  outcome.receiver = target.receiver;
  if (const auto failed = select(work, outcome.receiver, outcome)) {
    return finished(std::move(outcome), *failed);
  }
  const std::size_t blocks = (image.size() + BLOCK_SIZE - 1) / BLOCK_SIZE;
  const auto stopping = [&events] { return events.stopping && events.stopping(); };
  // A reply taken for a block it did not answer fails the attempt at
  // once: the next starts from block 0 under a new session.
  StepCheck inStep;
  inStep.stopWhenOutOfStep = true;
  // The proof is a report that came after the last block's reply.
  inStep.lastReplyTaken = [&] {
    if (work.reports != nullptr) {
      work.reports->awaitProof(target.record.mac, target.record.address, options.expectVersion);
    }
  };
  UploadOutcome upload;
  std::size_t answered = 0;
  std::optional<std::uint16_t> lastSession;
  for (int attempt = 1;; ++attempt) {
    outcome.attempts = attempt;
    if (events.attemptStarted) {
      events.attemptStarted(blocks, UploadEvents::Clock::now());
    }
    answered = 0;
    outcome.changed = true;
    lastSession = nextSession(sessions, lastSession);
    upload = uploadFirmware(
        work.endpoint, outcome.receiver, image, *lastSession,
        [&](std::size_t blockIndex, std::uint16_t) {
          answered = blockIndex + 1;
          const bool stop =
              events.blockAnswered && events.blockAnswered(answered, UploadEvents::Clock::now());
          return stop ? UploadStep::kStop : UploadStep::kGoOn;
        },
        inStep);
    // Nothing is tried again once a stop is asked.
    const bool again = isRetried(upload) && attempt <= options.retries && !stopping();
    if (events.attemptEnded) {
      events.attemptEnded(upload, again);
    }
    if (!again) {
      break;
    }
    if (work.reports != nullptr) {
      work.reports->forgetProof(target.record.mac, target.record.address);
    }
  }

  outcome.code = upload.lastReplyCode;
  // Another receiver reported from the address since the turn: it may have
  // taken the blocks, and its move, not the target, is why they failed.
  const auto failedFor = [&](End end) {
    if (const auto holder = holderSince(work, target.record.address, target.record.mac, turn)) {
      outcome.holder = *holder;
      end = End::kHeldByOther;
    }
    return finished(std::move(outcome), end);
  };
  if (!upload.confirmedInStep() && work.reports != nullptr) {
    work.reports->forgetProof(target.record.mac, target.record.address);
  }
  switch (upload.end) {
    case UploadOutcome::End::kExchangeFailed:
      outcome.exchange = upload.exchange;
      outcome.block = answered + 1;
      return failedFor(End::kBlockNoReply);
    case UploadOutcome::End::kDownloadFailed:
      outcome.block = answered;
      return failedFor(End::kBlockRefused);
    case UploadOutcome::End::kUnknownReply:
      outcome.block = answered;
      return failedFor(End::kBlockUnknown);
    case UploadOutcome::End::kRepliesOutOfStep:
      outcome.block = upload.blocksSentAtFirstStray;
      return failedFor(End::kRepliesOutOfStep);
    case UploadOutcome::End::kStopped:
      return finished(std::move(outcome), End::kStopped);
    case UploadOutcome::End::kAllBlocksSent:
      break;
  }
  if (!upload.lastBlockConfirmed) {
    return failedFor(End::kNotConfirmed);
  }

  // The replies came from the address, and say nothing of whose they are:
  // the target's own report there proves that the image went to it.
  PendingProof proof{target.record.mac, target.record.address, turn,
                     std::chrono::steady_clock::now() + work.listenWindow};
  return LoadUpload{std::move(outcome), proof};
}

OperationOutcome confirmLoad(SiteWork& work, OperationOutcome uploaded, const PendingProof& proof,
                             const LoadOptions& options) {
  OperationOutcome outcome = std::move(uploaded);
  const AfterWork after = awaitOwnReport(work, proof, options.expectVersion);
  if (work.reports != nullptr) {
    work.reports->forgetProof(proof.mac, proof.address);
  }
  if (after.holder) {
    outcome.holder = *after.holder;
    return ended(std::move(outcome), End::kHeldByOther);
  }
  outcome.otherVersions = after.otherVersions;
  if (!after.own) {
    // Heard, but never with the version expected: the last it showed.
    if (!after.otherVersions.empty()) {
      outcome.applicationAfter = after.otherVersions.back();
      return ended(std::move(outcome), End::kWrongVersion);
    }
    return ended(std::move(outcome), End::kNoOwnReport);
  }
  outcome.applicationAfter = *after.own;
  if (options.expectVersion && *after.own != *options.expectVersion) {
    return ended(std::move(outcome), End::kWrongVersion);
  }
  return outcome;
}

bool isSettled(const SiteWork& work, const PendingProof& proof) {
  const AfterWork found = takenSince(work, proof);
  return found.holder || found.own || std::chrono::steady_clock::now() >= proof.deadline;
}

OperationOutcome loadTarget(SiteWork& work, const Sighting& target,
                            std::span<const std::uint8_t> image, const LoadOptions& options,
                            SessionGenerator& sessions, const UploadEvents& events) {
  LoadUpload upload = uploadToTarget(work, target, image, options, sessions, events);
  if (!upload.proof) {
    return std::move(upload.outcome);
  }
  return confirmLoad(work, std::move(upload.outcome), *upload.proof, options);
}

OperationOutcome requestOnTarget(SiteWork& work, const Sighting& target, Request request) {
  const std::uint64_t turn = turnMark(work);
  OperationOutcome outcome;
  outcome.attempts = 1;
  outcome.receiver = target.receiver;
  if (const auto failed = select(work, outcome.receiver, outcome)) {
    return ended(std::move(outcome), *failed);
  }
  outcome.changed = true;
  const RequestOutcome reply = sendRequest(work.endpoint, outcome.receiver, request);
  if (!reply.exchange.accepted()) {
    outcome.exchange = reply.exchange;
    return ended(std::move(outcome), End::kNoReply);
  }
  outcome.code = reply.replyCode;
  outcome.verdict = judgeReply(request, reply.replyCode);
  if (!outcome.verdict.done()) {
    return ended(std::move(outcome), End::kNotDone);
  }
  // A reply names nobody: another MAC reported from the address meanwhile
  // may have been the one that did it.
  if (const auto holder = holderSince(work, target.record.address, target.record.mac, turn)) {
    outcome.holder = *holder;
    return ended(std::move(outcome), End::kHeldByOther);
  }
  return outcome;
}

OperationOutcome ipTarget(SiteWork& work, const Sighting& target, const Ipv4Address& wanted) {
  OperationOutcome outcome;
  outcome.attempts = 1;
  outcome.addressBefore = target.record.address;
  outcome.receiver = target.receiver;
  if (const auto failed = select(work, outcome.receiver, outcome)) {
    return ended(std::move(outcome), *failed);
  }
  outcome.changed = true;
  const RequestOutcome reply =
      sendRequest(work.endpoint, outcome.receiver, Request::kSetIp, addressArgument(wanted));
  outcome.exchange = reply.exchange;
  if (reply.exchange.accepted()) {
    outcome.code = reply.replyCode;
  }

  // The message names nobody: whoever obeyed it now reports from the new
  // address. Listen until the target is heard there and every other
  // receiver is known to have moved or stayed, or the window ends. A
  // report from elsewhere than before shows a move. One from the old
  // address shows a stay only when a report of it came before it since
  // the reply: the first may have been on its way before the message
  // reached that receiver, which then moved.
  Sightings after = listeningAfter(work);
  const auto decided = [&](const Sighting& earlier) {
    if (earlier.record.mac == target.record.mac) {
      return true;
    }
    const Sighting* now = after.find(earlier.record.mac);
    if (now == nullptr) {
      return false;
    }
    const bool moved =
        now->heardFrom(wanted) || now->record.address != earlier.record.address || now->ambiguous();
    return moved || now->reports >= 2;
  };
  const auto everyoneHeard = [&] {
    const Sighting* moved = after.find(target.record.mac);
    if (moved == nullptr || !moved->heardFrom(wanted)) {
      return false;
    }
    return std::all_of(work.heard.all().begin(), work.heard.all().end(), decided);
  };
  listenForReports(
      work.endpoint, work.listenWindow, after,
      [&](const Sighting&, SightingChange, const Datagram&) { return everyoneHeard(); });

  const Sighting* moved = after.find(target.record.mac);
  const bool targetMoved = moved != nullptr && moved->heardFrom(wanted);
  if (moved != nullptr) {
    outcome.addressAfter = targetMoved ? wanted : moved->record.address;
  }
  outcome.othersMoved = othersThatMoved(work.heard, after, target.record.mac, wanted);
  if (!outcome.othersMoved.empty()) {
    return ended(std::move(outcome), End::kOthersMoved);
  }
  if (!targetMoved) {
    return ended(std::move(outcome), End::kNotHeardAtAddress);
  }
  return outcome;
}

OperationOutcome macTarget(SiteWork& work, const Sighting& target, const MacAddress& wanted,
                           const NeighbourForgetter& forget,
                           const std::function<void(std::int32_t error)>& notForgotten) {
  OperationOutcome outcome;
  outcome.attempts = 1;
  outcome.receiver = target.receiver;
  if (const auto failed = select(work, outcome.receiver, outcome)) {
    return ended(std::move(outcome), *failed);
  }
  outcome.changed = true;
  const RequestOutcome reply =
      sendRequest(work.endpoint, outcome.receiver, Request::kSetMac, macArgument(wanted));
  if (!reply.exchange.accepted()) {
    outcome.exchange = reply.exchange;
    return ended(std::move(outcome), End::kNoReply);
  }
  outcome.code = reply.replyCode;
  outcome.verdict = judgeReply(Request::kSetMac, reply.replyCode);
  if (!outcome.verdict.done()) {
    return ended(std::move(outcome), End::kNotDone);
  }

  // The PC's neighbour entry still names the old MAC: without this, every
  // unicast to the receiver would go to a MAC that no longer answers until
  // the entry ages.
  if (forget) {
    const std::int32_t forgotten =
        forget(outcome.receiver.path.interfaceIndex, hostOrderOf(target.record.address));
    if (forgotten != 0 && notForgotten) {
      notForgotten(forgotten);
    }
  }
  if (!awaitReport(work, outcome.receiver.address, wanted)) {
    return ended(std::move(outcome), End::kNoReportWithNewMac);
  }
  return outcome;
}

}  // namespace ktu

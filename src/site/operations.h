// The work on one target: the selection message, the request or the upload
// on the engine, and the checks after it that tell whether the target,
// and no other receiver, did it. Each returns how it ended with the facts
// that show it; none prints, and the progress of an upload goes through
// callbacks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/endpoint.h"
#include "link/exchange.h"
#include "receiver/firmware-upload.h"
#include "receiver/protocol.h"
#include "receiver/request-table.h"
#include "site/report-watch.h"
#include "site/sightings.h"

namespace ktu {

// What every operation works with; the caller owns all of it.
struct SiteWork {
  Endpoint& endpoint;
  // Everything heard before the work began: the targets and the others.
  const Sightings& heard;
  // Every report heard since listening began, kept up to date as the work
  // goes on, and the proof a load awaits; null: only what listening
  // heard is known.
  ReportWatch* reports = nullptr;
  std::chrono::milliseconds listenWindow{10000};  // the wait for a report after the work
  std::int32_t timeoutMs = 10000;                 // the receive time-out of each reply
  // The endpoint is one target's conversation and gets no reports: they
  // reach `reports` by the thread that reads the socket, and the proof of
  // a load is awaited there.
  bool reportsArriveElsewhere = false;
};

struct OperationOutcome {
  enum class End {
    kSucceeded,
    kSelectionNotSent,  // error: the send's
    kTimeoutNotSet,     // error: the endpoint's
    kNoReply,           // exchange: how the wait for the reply ended
    kNotDone,           // code, verdict: the reply said it was not done
    kHeldByOther,       // holder: another MAC reported from the target's address
    // load
    kBlockNoReply,  // block (from 1) had no reply: exchange
    kBlockRefused,  // block (from 1) was refused: the download failed
    kBlockUnknown,  // block (from 1) had a reply the upload does not know
    kStopped,       // stopped between blocks: the receiver holds part of the image
    kNotConfirmed,  // every block went, the last not answered with 8001
    kNoOwnReport,   // no report of it from its address in the window
    kWrongVersion,  // applicationAfter is not the version expected
    // ip
    kOthersMoved,        // othersMoved obeyed the set-IP message too
    kNotHeardAtAddress,  // not heard from the new address; exchange: set-IP's answer
    // mac
    kNoReportWithNewMac,  // no report with the new MAC from its address
  };
  End end = End::kSucceeded;
  std::int32_t error = 0;
  ExchangeResult exchange;
  std::optional<std::uint16_t> code;  // the last reply's code
  ReplyVerdict verdict;
  int attempts = 0;
  bool changed = false;  // something was sent that may have changed it
  std::size_t block = 0;
  MacAddress holder{};
  std::optional<std::string> applicationAfter;  // load: as its report after the upload shows
  // ip: where it was and is heard, and who else moved.
  Ipv4Address addressBefore{};
  std::optional<Ipv4Address> addressAfter;
  std::vector<MacAddress> othersMoved;
  // The receiver as worked: where its replies came from.
  Receiver receiver;
};

struct LoadOptions {
  int retries = 0;  // the upload started again after a block had no reply
  std::optional<std::string> expectVersion;
};

// What the upload tells as it goes.
struct UploadEvents {
  using Clock = std::chrono::steady_clock;
  std::function<void(std::size_t blocks, Clock::time_point started)> attemptStarted;
  // After each block's reply; returning true stops the upload there.
  std::function<bool(std::size_t blocksAnswered, Clock::time_point now)> blockAnswered;
  // `again`: it starts again.
  std::function<void(const UploadOutcome& outcome, bool again)> attemptEnded;
  // Whether a stop was asked: then nothing is tried again.
  std::function<bool()> stopping;
};

// A load whose every block went and was confirmed, still to be proved by
// the target's own report: it may come while the next target uploads.
struct PendingProof {
  MacAddress mac{};
  Ipv4Address address{};   // where it was worked
  std::uint64_t turn = 0;  // the report watch's mark at its turn
  // Its upload's end and the listen window: no later report proves it.
  std::chrono::steady_clock::time_point deadline;
};

struct LoadUpload {
  OperationOutcome outcome;
  std::optional<PendingProof> proof;  // none: the outcome is its end
};

// load's first half: the upload with its retries. `sessions` draws each
// attempt's loadSession.
LoadUpload uploadToTarget(SiteWork& work, const Sighting& target,
                          std::span<const std::uint8_t> image, const LoadOptions& options,
                          SessionGenerator& sessions, const UploadEvents& events);

// load's second half: the target's own report as the proof, and the
// version it shows. What the watch took since the upload is read first;
// then it listens until the deadline. A stop does not cut the wait short:
// the image went whole, and its proof is what the record is for.
OperationOutcome confirmLoad(SiteWork& work, OperationOutcome uploaded, const PendingProof& proof,
                             const LoadOptions& options);

// Whether confirmLoad would end without waiting: the watch holds the
// target's own report or another MAC's from its address, or the deadline
// has passed.
bool isSettled(const SiteWork& work, const PendingProof& proof);

// Both halves, one after the other.
OperationOutcome loadTarget(SiteWork& work, const Sighting& target,
                            std::span<const std::uint8_t> image, const LoadOptions& options,
                            SessionGenerator& sessions, const UploadEvents& events);

// A request of its own port only (erase, eraseconfig, run), judged by its
// reply's code, then no other MAC heard from the address since its turn.
OperationOutcome requestOnTarget(SiteWork& work, const Sighting& target, Request request);

// ip: selection, set-IP, then listening for who moved.
OperationOutcome ipTarget(SiteWork& work, const Sighting& target, const Ipv4Address& wanted);

// Removes this PC's neighbour entry of one address: link/host-network.h's
// forgetNeighbour, or a test's stand-in; returns 0 or the error.
using NeighbourForgetter =
    std::function<std::int32_t(std::uint32_t interfaceIndex, std::uint32_t ipv4Address)>;

// mac: selection, set-MAC, the neighbour entry, then the new MAC heard.
// `notForgotten` hears the error of a neighbour entry that stayed.
OperationOutcome macTarget(SiteWork& work, const Sighting& target, const MacAddress& wanted,
                           const NeighbourForgetter& forget,
                           const std::function<void(std::int32_t error)>& notForgotten);

}  // namespace ktu

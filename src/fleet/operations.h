// ktu-fleet's side of the work on one target of load, erase, eraseconfig,
// run, ip and mac: site/operations.h does the work and its checks; these
// give it the command line's settings and make the record that the text,
// the JSON and the log are made from, its error worded. None prints but
// the progress line and the warning of a neighbour entry that stayed.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <variant>

#include "fleet/command-line.h"
#include "fleet/image.h"
#include "fleet/json-lines.h"
#include "fleet/outcome.h"
#include "fleet/progress.h"
#include "link/endpoint.h"
#include "receiver/firmware-upload.h"
#include "site/operations.h"
#include "site/report-watch.h"
#include "site/sightings.h"
#include "site/subnets.h"

namespace ktu::fleet {

struct TargetResult {
  TargetRecord record;
  TargetEnd end = TargetEnd::kFailed;
  bool partialImage = false;  // load stopped between blocks: the receiver holds part of it
  // load: a block had no reply, which another target's selection may
  // have caused while they uploaded at once.
  bool blockUnanswered = false;
};

// What every operation works with; the caller owns all of it.
struct Work {
  Endpoint& endpoint;
  const Settings& settings;
  // Everything heard before the work began: the targets and the others.
  const Sightings& heard;
  std::ostream& progress;  // standard error
  // Where load's progress goes; none: it shows none.
  ProgressReport* loadProgress = nullptr;
  NeighbourForgetter forgetNeighbour;
  // Whether the work is to stop at the next block; none: never.
  std::function<bool()> stopping;
  // Every report heard since listening began, kept up to date as the work
  // goes on; none: only what listening heard is known.
  ReportWatch* reports = nullptr;
  // The endpoint gets no reports: see SiteWork.
  bool reportsArriveElsewhere = false;
};

// The record of a target before anything is done: its MAC and address.
TargetRecord recordOf(Command operation, const MacAddress& mac, const Sighting* sighting);

// Why `sighting` (null: not heard) cannot be a target of `command`, by the
// rules of site/target-rules.h, as the end it then has and the short text
// for it; nothing when it can be.
struct Refusal {
  TargetEnd end;
  std::string error;
};
std::optional<Refusal> refusalOfTarget(Command command, const Sighting* sighting,
                                       const Settings& settings, const Sightings& heard);

// site/target-rules.h's targetAtItsTurn, its refusal worded.
std::variant<Sighting, Refusal> targetAtItsTurn(const Sighting& heard, const ReportWatch& reports,
                                                std::span<const Subnet> subnets,
                                                const Settings& settings);

// A load uploaded whose proof is still to come, with its record so far.
struct PendingLoad {
  TargetRecord record;
  OperationOutcome outcome;
  PendingProof proof;
};

// load's upload, with its retries: the result when it ended there, or the
// load that awaits its proof. `sessions` draws each attempt's loadSession.
// A stop between two blocks ends it failed as "interrupted", with
// partialImage set.
std::variant<TargetResult, PendingLoad> uploadTarget(Work& work, const Sighting& target,
                                                     std::span<const std::uint8_t> image,
                                                     const UploadPlan& plan,
                                                     SessionGenerator& sessions);

// site/operations.h's isSettled.
bool isSettled(const Work& work, const PendingLoad& pending);

// The target's own report as the proof of its load, and the version it
// shows.
TargetResult confirmTarget(Work& work, PendingLoad pending);

// erase, eraseconfig and run: one request, judged by its reply's code.
TargetResult requestTarget(Work& work, const Sighting& target);

// ip: selection, set-IP, then listening for who moved.
TargetResult ipTarget(Work& work, const Sighting& target);

// mac: selection, set-MAC, the neighbour entry, then the new MAC heard.
TargetResult macTarget(Work& work, const Sighting& target);

}  // namespace ktu::fleet

/*
 * Runs one command over a set of receivers and tells the front end of each step. run() listens,
 * resolves receivers into entries, has the plan confirmed, then works the targets one after
 * another or, for a load with several places, through AtOnce. Ends reach the front end and the
 * counters through report(); in the sequential path they queue in unreported_ behind loads whose
 * proof is still to come. The counters decide whether a further target may begin. endNotBegun()
 * goes last, because it takes every target without an entry in ends_ as not begun.
 */
#include "site/campaign.h"

#include <algorithm>
#include <utility>

#include "link/conversations.h"
#include "receiver/request-table.h"
#include "site/addresses.h"
#include "site/reply-deadline.h"
#include "site/target-rules.h"
#include "site/uploads-at-once.h"

namespace ktu {
namespace {

// How long ip waits for a host to answer for the new address, as a DHCP
// client waits before it takes an offered one.
constexpr std::chrono::milliseconds kAddressProbeWait{1000};

TargetEnd endOfRefusal(const TargetRefused& refused) {
  using Cause = TargetRefused::Cause;
  switch (refused.cause) {
    case Cause::kNotHeard:
      return TargetEnd::kNotHeard;
    case Cause::kByRule:
    case Cause::kAtItsTurn:
      // A rule's refusal keeps unreachable apart from the other reasons, so the front end can tell
      // the two ends apart.
      return refused.rule.reason == TargetRefusal::Reason::kUnreachable ? TargetEnd::kUnreachable
                                                                        : TargetEnd::kRefused;
    case Cause::kAddressAnswered:
    case Cause::kNotConfirmed:
    case Cause::kPeerBusy:
      return TargetEnd::kRefused;
    case Cause::kNotBegun:
    case Cause::kConversationShut:
    case Cause::kHeldBack:
      return TargetEnd::kFailed;
  }
  // Reached only by a value outside the enumeration; the switch has no default, so that a compiler
  // can point out a new cause left unhandled.
  return TargetEnd::kRefused;
}

TargetRefused refusedBy(TargetRefused::Cause cause) {
  // Only the cause is set. The caller fills in the fields that belong to it, such as rule, probe
  // or error.
  TargetRefused refused;
  refused.cause = cause;
  return refused;
}

// What the work of `command` needs of its target.
TargetNeeds needsOf(const CampaignOptions& options) {
  TargetNeeds needs;
  // status only shows what was heard, so its target need not be able to answer.
  needs.answer = options.command != Command::kStatus;
  needs.unicast = needsUnicast(options.command);
  if (options.command == Command::kIp) {
    needs.newAddress = options.newAddress;
  }
  if (options.command == Command::kMac) {
    needs.newMac = options.newMac;
  }
  return needs;
}

}  // namespace

// One target as resolved, and what was found of it before any work.
struct Campaign::Entry {
  CampaignTarget target;
  // Points into heard_, so the sightings there must stay in place until the campaign has ended.
  const Sighting* sighting = nullptr;  // null: not heard
  std::optional<TargetRefused> refused;
  Unworked unworked = Unworked::kNo;
};

// An end not reported yet: a load awaiting its proof, or an end behind one.
struct Campaign::Pending {
  TargetEnding ending;
  std::optional<PendingProof> proof;  // none: `ending` is whole
  // The outcome of the upload alone. settle() hands it to confirmLoad with the proof, and only
  // then does `ending` get its final end and outcome.
  OperationOutcome uploaded;
};

std::optional<NewAddressRefusal> refusalOfNewAddress(const Ipv4Address& address,
                                                     std::span<const HostInterface> interfaces) {
  // Checks the new address against this PC alone, before any listening: first its own addresses,
  // then the edges of the subnets its interfaces are on. Nothing returned means that neither
  // applies; the other receivers are checked later, in resolve().
  const std::vector<Ipv4Address> own = ownAddresses(interfaces);
  if (std::find(own.begin(), own.end(), address) != own.end()) {
    return NewAddressRefusal{NewAddressRefusal::Cause::kThisHost, {}};
  }
  if (const auto edge = subnetEdgeOf(address, subnetsOf(interfaces))) {
    return NewAddressRefusal{NewAddressRefusal::Cause::kSubnetEdge, *edge};
  }
  return std::nullopt;
}

Campaign::Campaign(CampaignOptions options, CampaignSite site, CampaignEvents& events)
    : options_(std::move(options)),
      site_(std::move(site)),
      events_(events),
      heard_(site_.interfaces),
      subnets_(subnetsOf(site_.interfaces)) {
  // A width of 0 becomes 1, which run() works one after another; anything above kMostAtOnce is cut
  // to it.
  options_.atOnce = std::clamp<std::size_t>(options_.atOnce, 1, kMostAtOnce);
  // A flood of other MACs never crowds out the targets named.
  heard_.keepAlways(options_.macs);
  // Both collections need the named MACs: heard_ serves resolve(), and site_.reports serves the
  // look at each target's turn.
  site_.reports.keepAlways(options_.macs);
}

std::uint64_t Campaign::droppedReports() const {
  // The larger of the two counts, not their sum: 3 dropped by one and 5 by the other give 5.
  return std::max<std::uint64_t>(heard_.droppedReports(), site_.reports.droppedReports());
}

// Defined here because Pending is complete only in this file, and destroying the queue of them
// needs the whole type.
Campaign::~Campaign() = default;

bool Campaign::stopping() const {
  // Uploads at once ask this from their own threads, so stopAsked must bear calls from several
  // threads. An empty stopAsked means that nobody asks for a stop.
  return stopped_ || (site_.stopAsked && site_.stopAsked());
}

void Campaign::listen(bool untilEveryNamedIsHeard) {
  // Heard twice, not once: a second receiver with the same MAC, reporting
  // as often, has then been heard too, and is refused as ambiguous instead
  // of taking the other's upload.
  const auto everyNamedHeard = [&] {
    return std::all_of(options_.macs.begin(), options_.macs.end(), [&](const MacAddress& mac) {
      const Sighting* sighting = heard_.find(mac);
      return sighting != nullptr && sighting->reports >= 2;
    });
  };
  const ListenEnd end = listenForReports(
      site_.endpoint, options_.listenWindow, heard_,
      [&](const Sighting& sighting, SightingChange change, const Datagram& report) {
        events_.receiverHeard(sighting, change, report.peerAddress);
        // Returning true ends the listening before the window is over. With `all` there is no list
        // to complete, so only a stop cuts it short.
        return (untilEveryNamedIsHeard && !options_.all && everyNamedHeard()) || stopping();
      });
  malformed_ += end.malformed;
  // A failed receive does not end the campaign: it goes on with what was heard until then, and
  // named targets still missing are refused as not heard.
  if (end.socketError != 0) {
    CampaignWarning warning;
    warning.kind = CampaignWarning::Kind::kListeningStopped;
    warning.error = end.socketError;
    events_.warning(warning);
  }
}

std::vector<Campaign::Entry> Campaign::resolve() {
  std::vector<Entry> entries;
  const auto add = [&](const MacAddress& mac, const Sighting* sighting) {
    Entry entry;
    // The index is the entry's position, which endNotBegun() and AtOnce use to get back from a
    // target to its entry. Entries must therefore not be reordered or removed later.
    entry.target.index = entries.size();
    entry.target.mac = mac;
    entry.sighting = sighting;
    if (sighting != nullptr) {
      entry.target.heard = sighting->record;
    }
    entries.push_back(std::move(entry));
  };
  if (options_.all) {
    for (const Sighting& sighting : heard_.all()) {
      add(sighting.record.mac, &sighting);
    }
  } else {
    for (const MacAddress& mac : options_.macs) {
      add(mac, heard_.find(mac));
    }
  }
  const TargetNeeds needs = needsOf(options_);
  // The first case that applies wins. A refusal goes before any reason to skip, and a target
  // already current or already at its address is shown as such even in a dry run.
  for (Entry& entry : entries) {
    if (entry.sighting == nullptr) {
      entry.refused = refusedBy(TargetRefused::Cause::kNotHeard);
    } else if (auto rule = refusalOfTarget(*entry.sighting, heard_, needs)) {
      entry.refused = refusedBy(TargetRefused::Cause::kByRule);
      entry.refused->rule = std::move(*rule);
    } else if (options_.command == Command::kLoad && options_.skipCurrent &&
               options_.expectVersion &&
               entry.sighting->record.applicationVersion == *options_.expectVersion) {
      entry.unworked = Unworked::kCurrent;
    } else if (options_.command == Command::kIp &&
               entry.sighting->record.address == options_.newAddress) {
      entry.unworked = Unworked::kAtAddressAlready;
    } else if (options_.dryRun) {
      entry.unworked = Unworked::kDryRun;
    }
  }
  return entries;
}

void Campaign::checkNewAddress(std::vector<Entry>& entries) {
  // A dry run sends nothing, and a probe is something sent.
  if (options_.dryRun || !site_.probeAddress) {
    return;
  }
  const Ipv4Address wanted = options_.newAddress;
  for (Entry& entry : entries) {
    // A target that will get nothing sent needs no probe.
    if (entry.refused || entry.unworked != Unworked::kNo) {
      continue;
    }
    // The probe goes out on the interface by which the receiver was heard, as that is where a
    // holder of the address would be in its way.
    const AddressProbe probe = site_.probeAddress(entry.sighting->receiver.path.interfaceIndex,
                                                  hostOrderOf(wanted), kAddressProbeWait);
    switch (probe.end) {
      case AddressProbe::End::kSilent:
        break;
      case AddressProbe::End::kAnswered:
        entry.refused = refusedBy(TargetRefused::Cause::kAddressAnswered);
        entry.refused->probe = probe;
        break;
      // Not being able to ask is no refusal: the front end is warned and the target stays in the
      // plan.
      case AddressProbe::End::kNotProbed: {
        CampaignWarning warning;
        warning.kind = CampaignWarning::Kind::kNotProbed;
        warning.now = wanted;
        warning.probe = probe;
        events_.warning(warning);
        break;
      }
    }
  }
}

CampaignPlan Campaign::planOf(const std::vector<Entry>& entries) const {
  CampaignPlan plan;
  plan.command = options_.command;
  for (const Entry& entry : entries) {
    plan.targets.push_back(
        {entry.target, !entry.refused && entry.unworked != Unworked::kAtAddressAlready});
  }
  return plan;
}

void Campaign::confirm(std::vector<Entry>& entries) {
  const CampaignPlan plan = planOf(entries);
  // The plan is shown even when no question follows, as in a dry run or when every target is
  // refused.
  events_.planned(plan);
  const bool anyChanging = std::any_of(plan.targets.begin(), plan.targets.end(),
                                       [](const PlannedTarget& target) { return target.changing; });
  // After a stop the question is not asked and the entries stay as they are; the working loops
  // look at stopping() themselves before they begin a target.
  if (stopping() || !isDestructive(options_.command) || options_.dryRun || !anyChanging) {
    return;
  }
  if (events_.confirm(plan)) {
    return;
  }
  // A "no" refuses exactly the entries that planOf() marked as changing. Those refused before keep
  // their first cause.
  for (Entry& entry : entries) {
    if (!entry.refused && entry.unworked != Unworked::kAtAddressAlready) {
      entry.refused = refusedBy(TargetRefused::Cause::kNotConfirmed);
      // Cleared because the refusal now explains the end, and an ending should not carry both.
      entry.unworked = Unworked::kNo;
    }
  }
}

bool Campaign::isWorked(const Entry& entry) {
  return !entry.refused && entry.unworked == Unworked::kNo;
}

TargetEnding Campaign::endingOf(const Entry& entry) const {
  TargetEnding ending;
  ending.target = entry.target;
  ending.command = options_.command;
  ending.refused = entry.refused;
  ending.unworked = entry.unworked;
  // A target skipped without a refusal ends as succeeded, so it adds nothing to failures_ and
  // fails no canary.
  ending.end = entry.refused ? endOfRefusal(*entry.refused) : TargetEnd::kSucceeded;
  return ending;
}

TargetEnding Campaign::endingOfOutcome(const Entry& entry, const Sighting& target,
                                       OperationOutcome outcome) const {
  TargetEnding ending = endingOf(entry);
  // Records the receiver as found at its turn, while ending.target keeps what listening heard; the
  // two differ when it has moved.
  ending.worked = target.record;
  ending.end =
      outcome.end == OperationOutcome::End::kSucceeded ? TargetEnd::kSucceeded : TargetEnd::kFailed;
  // A stopped outcome is reported as failed and also marked partial, which puts the MAC on the
  // list that campaignEnded receives.
  ending.partialImage = outcome.end == OperationOutcome::End::kStopped;
  ending.outcome = std::move(outcome);
  return ending;
}

SiteWork Campaign::siteWork(Endpoint& endpoint, bool reportsArriveElsewhere) {
  // `reportsArriveElsewhere` is true for a conversation of AtOnce and false for the site's own
  // endpoint. Everything else is shared by all targets.
  return SiteWork{endpoint,           heard_,
                  &site_.reports,     options_.listenWindow,
                  options_.timeoutMs, reportsArriveElsewhere};
}

LoadOptions Campaign::loadOptions() const {
  LoadOptions options;
  options.retries = options_.retries;
  options.expectVersion = options_.expectVersion;
  return options;
}

std::variant<Sighting, TargetEnding> Campaign::atItsTurn(const Entry& entry) {
  // Listening may be long past when a target's turn comes, so its sighting is judged again by the
  // reports received since. The result is either the sighting to work with or a finished refusal.
  auto now = targetAtItsTurn(*entry.sighting, site_.reports, subnets_);
  if (auto* rule = std::get_if<TargetRefusal>(&now)) {
    TargetEnding ending = endingOf(entry);
    ending.refused = refusedBy(TargetRefused::Cause::kAtItsTurn);
    ending.refused->rule = std::move(*rule);
    ending.end = endOfRefusal(*ending.refused);
    return ending;
  }
  const auto& target = std::get<Sighting>(now);
  // A move is no reason to refuse: the target is worked at the new address, and the front end
  // learns both.
  if (target.record.address != entry.sighting->record.address) {
    CampaignWarning warning;
    warning.kind = CampaignWarning::Kind::kWorkedAtNewAddress;
    warning.mac = target.record.mac;
    warning.now = target.record.address;
    warning.before = entry.sighting->record.address;
    events_.warning(warning);
  }
  return std::get<Sighting>(std::move(now));
}

UploadEvents Campaign::uploadEvents(const Sighting& target) {
  // The progress of the attempt under way, shared by the three calls.
  auto progress = std::make_shared<TargetProgress>();
  progress->mac = target.record.mac;
  progress->address = target.record.address;
  const std::size_t imageBytes = options_.image.size();
  UploadEvents events;
  events.attemptStarted = [this, progress](std::size_t blocks,
                                           UploadEvents::Clock::time_point now) {
    progress->kind = TargetProgress::Kind::kAttemptStarted;
    progress->blocksTotal = blocks;
    progress->blocksAnswered = 0;
    progress->bytesAnswered = 0;
    progress->started = now;
    progress->now = now;
    events_.targetProgress(*progress);
  };
  events.blockAnswered = [this, progress, imageBytes](std::size_t answered,
                                                      UploadEvents::Clock::time_point now) {
    progress->kind = TargetProgress::Kind::kBlockAnswered;
    progress->blocksAnswered = answered;
    // The last block may be only partly filled. With blocks of 512 bytes and an image of 1000, two
    // answered blocks count as 1000, not 1024.
    progress->bytesAnswered = std::min(imageBytes, answered * BLOCK_SIZE);
    progress->now = now;
    events_.targetProgress(*progress);
    // The answer to the uploader is whether to stop, so a stop takes effect between two blocks.
    return stopping();
  };
  events.attemptEnded = [this, progress](const UploadOutcome& upload, bool again) {
    progress->kind = TargetProgress::Kind::kAttemptEnded;
    progress->upload = upload;
    progress->again = again;
    events_.targetProgress(*progress);
  };
  events.stopping = [this] { return stopping(); };
  return events;
}

std::variant<TargetEnding, Campaign::Pending> Campaign::workOn(const Entry& entry,
                                                               const Sighting& target,
                                                               Endpoint& endpoint,
                                                               SessionGenerator& sessions,
                                                               bool reportsArriveElsewhere) {
  SiteWork work = siteWork(endpoint, reportsArriveElsewhere);
  switch (options_.command) {
    case Command::kLoad: {
      LoadUpload upload = uploadToTarget(work, target, options_.image, loadOptions(), sessions,
                                         uploadEvents(target));
      if (upload.proof) {
        // The upload is through but not yet proved. The empty outcome only holds the place until
        // settle(), or the job in AtOnce, has the result of confirmLoad.
        return Pending{endingOfOutcome(entry, target, {}), *upload.proof,
                       std::move(upload.outcome)};
      }
      return endingOfOutcome(entry, target, std::move(upload.outcome));
    }
    case Command::kIp:
      return endingOfOutcome(entry, target, ipTarget(work, target, options_.newAddress));
    case Command::kMac: {
      // Copied so that the callback does not depend on how long `target` lives.
      const MacAddress mac = target.record.mac;
      const Ipv4Address address = target.record.address;
      return endingOfOutcome(entry, target,
                             macTarget(work, target, options_.newMac, site_.forgetNeighbour,
                                       [this, mac, address](std::int32_t error) {
                                         CampaignWarning warning;
                                         warning.kind = CampaignWarning::Kind::kNeighbourKept;
                                         warning.mac = mac;
                                         warning.before = address;
                                         warning.error = error;
                                         events_.warning(warning);
                                       }));
    }
    case Command::kErase:
    case Command::kEraseConfig:
    case Command::kRun:
      // requestOf() must have a request for each of these three commands, as its result is
      // dereferenced unchecked.
      return endingOfOutcome(entry, target,
                             requestOnTarget(work, target, *requestOf(options_.command)));
    case Command::kList:
    case Command::kStatus:
    case Command::kDoctor:
    case Command::kServe:
      break;
  }
  // They work on no target: run() ends theirs by what was heard.
  return endingOf(entry);
}

bool Campaign::report(TargetEnding& ending) {
  if (ending.end != TargetEnd::kSucceeded) {
    // Every end other than success counts, refusals included: a target that was not heard moves
    // the campaign towards maxFailures just as a failed load does.
    ++failures_;
    if (std::find(canaries_.begin(), canaries_.end(), ending.target.index) != canaries_.end()) {
      canaryFailed_ = true;
    }
  }
  // Stored before the front end is told, so the result holds this end even when the answer is to
  // stop.
  ends_.push_back(ending);
  if (events_.targetEnded(ending) == Carry::kStop) {
    carriedStop_ = true;
    return false;
  }
  return true;
}

bool Campaign::deliver(TargetEnding ending) {
  // Keeps the ends in the plan's order: while a load awaits its proof, whatever ends after it
  // waits behind it. True then only means queued; the front end's answer comes when settle()
  // reports it.
  if (!unreported_.empty()) {
    unreported_.push_back(Pending{std::move(ending), std::nullopt, {}});
    return true;
  }
  return report(ending);
}

bool Campaign::settle(bool wait) {
  bool carryOn = true;
  // Reports from the front of the queue. Without `wait` it stops at the first load not yet
  // settled, even if later ones are: with A unproved and B proved, neither is reported yet. With
  // `wait` it empties the queue, blocking on each proof in turn.
  while (!unreported_.empty()) {
    Pending& front = unreported_.front();
    if (front.proof) {
      SiteWork work = siteWork(site_.endpoint, false);
      if (!wait && !isSettled(work, *front.proof)) {
        break;
      }
      OperationOutcome outcome =
          confirmLoad(work, std::move(front.uploaded), *front.proof, loadOptions());
      front.ending.end = outcome.end == OperationOutcome::End::kSucceeded ? TargetEnd::kSucceeded
                                                                          : TargetEnd::kFailed;
      front.ending.outcome = std::move(outcome);
      front.proof.reset();
    }
    // After the front end said stop, what follows is reported still: each
    // target was worked, or never will be.
    carryOn = report(front.ending) && carryOn;
    // Erased only after the report, which works on a reference into this element.
    unreported_.erase(unreported_.begin());
  }
  return carryOn;
}

std::optional<HoldBack> Campaign::guard() const {
  // A failed canary outranks the threshold when both apply. Only reported ends count, so a load
  // still awaiting its proof has no effect here yet.
  if (canaryFailed_) {
    return HoldBack::kCanary;
  }
  if (options_.maxFailures && failures_ >= *options_.maxFailures) {
    return HoldBack::kThreshold;
  }
  return std::nullopt;
}

void Campaign::countCanary(const Entry& entry) {
  // Only targets that are really worked take a canary place. With canary = 2 and the first target
  // refused, the second and third are the canaries.
  if (isWorked(entry) && canariesBegun_ < options_.canary) {
    ++canariesBegun_;
    canaries_.push_back(entry.target.index);
  }
}

bool Campaign::awaitsCanaries() const {
  // True from the moment the last canary has begun until the caller has awaited them all and set
  // canariesEnded_. With fewer worked targets than canaries it stays false, and nothing waits.
  return options_.canary > 0 && canariesBegun_ == options_.canary && !canariesEnded_;
}

void Campaign::endNotBegun(const std::vector<Entry>& entries, CampaignEnding& ending) {
  std::vector<bool> ended(entries.size(), false);
  for (const TargetEnding& end : ends_) {
    // Needs every queued end to have been reported by now; one left in unreported_ would be taken
    // for a target not begun.
    ended[end.target.index] = true;
  }
  // A canary or threshold that held the campaign back already stays the reason; a stop fills in
  // only where there is none.
  if (cutShort_ && !heldBack_) {
    heldBack_ = HoldBack::kStop;
  }
  ending.heldBack = heldBack_;
  for (const Entry& entry : entries) {
    if (ended[entry.target.index]) {
      continue;
    }
    ending.notBegun.push_back(entry.target);
    // After the front end said stop, it hears of no further target.
    if (!heldBack_ || carriedStop_) {
      continue;
    }
    TargetEnding notBegun = endingOf(entry);
    notBegun.refused = refusedBy(TargetRefused::Cause::kHeldBack);
    notBegun.refused->heldBack = *heldBack_;
    notBegun.refused->failures = failures_;
    notBegun.unworked = Unworked::kNo;
    notBegun.end = endOfRefusal(*notBegun.refused);
    // report() counts each failed end. With 2 real failures and 10 targets held back, failures_
    // must still read 2, also for the figure given to the next one.
    const std::size_t failures = failures_;
    report(notBegun);
    failures_ = failures;  // those held back do not count towards the threshold
  }
}

// Takes one entry to its end, or to a place in the queue. False tells the loop to begin no further
// target.
bool Campaign::workTarget(Entry& entry) {
  if (!isWorked(entry)) {
    return deliver(endingOf(entry));
  }
  if (events_.targetBegun(entry.target) == Begin::kRefuse) {
    // The earlier loads are proved and reported first, so that this refusal keeps its place in the
    // plan's order. The queue is then empty and report() can be called directly.
    settle(true);
    TargetEnding ending = endingOf(entry);
    ending.refused = refusedBy(TargetRefused::Cause::kNotBegun);
    ending.end = endOfRefusal(*ending.refused);
    report(ending);
    // Set whatever the front end answered to that report: having refused to begin a target, it
    // hears of none of the rest.
    carriedStop_ = true;
    return false;
  }
  // ip's message is a broadcast that the selection narrows to one MAC: it
  // goes to no address that could have changed hands.
  Sighting target = *entry.sighting;
  if (options_.command != Command::kIp) {
    // What came since the last receive is read first; an exchange would
    // drop it anyway.
    site_.endpoint.discardQueued();
    auto now = atItsTurn(entry);
    if (auto* refused = std::get_if<TargetEnding>(&now)) {
      return deliver(std::move(*refused)) && settle(false);
    }
    target = std::get<Sighting>(std::move(now));
  }
  auto step = workOn(entry, target, site_.endpoint, *sessions_, false);
  if (auto* pending = std::get_if<Pending>(&step)) {
    // Its proof, and those of the loads before it, may come while the
    // next target uploads: what is in already is reported now.
    unreported_.push_back(std::move(*pending));
    return settle(false);
  }
  auto& ending = std::get<TargetEnding>(step);
  if (ending.partialImage) {
    // Stopped: the proofs still to come are what the records are for.
    partial_.push_back(ending.target.mac);
    const bool carried = deliver(std::move(ending));
    // settle() stands first so that && cannot skip it, whatever the front end answered.
    cutShort_ = settle(true) && carried;
    return false;
  }
  return deliver(std::move(ending)) && settle(false);
}

void Campaign::workOneAfterAnother(std::vector<Entry>& entries) {
  for (Entry& entry : entries) {
    if (stopping()) {
      cutShort_ = true;
      break;
    }
    // The wait comes just before the first worked target after the canaries, so targets that are
    // skipped or refused do not cause it.
    if (isWorked(entry) && awaitsCanaries()) {
      settle(true);  // the canaries are proved, or have failed
      canariesEnded_ = true;
    }
    // Assigns and tests at once: the reason found is kept for endNotBegun(). It must follow the
    // wait above, or a canary's failure would not be known yet.
    if ((heldBack_ = guard())) {
      break;
    }
    // Counted before the work begins, because report() looks the target up in canaries_ when its
    // end arrives.
    countCanary(entry);
    if (!workTarget(entry)) {
      break;
    }
  }
  // The last loads' proofs, and whatever waits behind them.
  settle(true);
}

// load with several places: up to that many targets uploaded at once; a
// target whose blocks went unanswered meanwhile is loaded again alone
// after the others, once, in the targets' order.
class Campaign::AtOnce {
 public:
  AtOnce(Campaign& campaign, std::vector<Entry>& entries)
      : campaign_(campaign), entries_(entries), demultiplexer_(campaign.site_.socketSide) {}
  ~AtOnce() {
    // The jobs use the demultiplexer and refer to entries_, so their threads must be gone before
    // either is.
    uploads_.reset();  // every target's thread ends first
    demultiplexer_.stop();
  }
  AtOnce(const AtOnce&) = delete;
  AtOnce& operator=(const AtOnce&) = delete;

  void run() {
    // All conversations share the tool's port. If it cannot be adopted, no target is begun, and
    // endNotBegun() lists them all.
    if (const std::int32_t error = demultiplexer_.adopt(TOOL_PORT); error != 0) {
      CampaignWarning warning;
      warning.kind = CampaignWarning::Kind::kPortNotShared;
      warning.error = error;
      campaign_.events_.warning(warning);
      return;
    }
    startEach();
    // Runs only after startEach() has seen every upload end, so a target tried again really has
    // the network to itself.
    retryAlone();
    campaign_.cutShort_ = campaign_.stopping();
  }

 private:
  // The longest wait for a change before a stop is looked for again.
  static constexpr std::chrono::milliseconds kWait{READER_POLL_MS * 4};

  struct Unanswered {
    std::size_t index;
    TargetEnding ending;  // its end at once
  };

  std::uint32_t seed() {
    SessionGenerator& sessions = *campaign_.sessions_;
    // Two draws make one seed, the first as the high half: 0x1234 and 0x5678 give 0x12345678.
    // Separate statements fix the order of the draws.
    const auto high = static_cast<std::uint32_t>(sessions.next()) << 16U;
    return high | sessions.next();
  }

  // The target's work on its thread: its turn, a conversation of its own,
  // its upload, then its own report as the proof.
  UploadJob jobOf(const Entry& entry) {
    // The seed is drawn while the job is made, on the campaign's thread, so sessions_ is never
    // shared between threads. The job itself changes none of the campaign's counters or lists; it
    // returns an ending, which take() reports on the campaign's thread. `entry` is held by
    // reference, so the entries must stay where they are.
    return [this, &entry, seed = seed()](const std::function<void()>& uploaded) {
      auto now = campaign_.atItsTurn(entry);
      if (auto* refused = std::get_if<TargetEnding>(&now)) {
        return std::move(*refused);
      }
      const Sighting target = std::get<Sighting>(std::move(now));
      const auto refusedFor = [&](TargetRefused::Cause cause, std::int32_t error) {
        TargetEnding ending = campaign_.endingOf(entry);
        ending.refused = refusedBy(cause);
        ending.refused->error = error;
        ending.end = endOfRefusal(*ending.refused);
        return ending;
      };
      // One conversation a peer: a reply names no target, only its address.
      const std::unique_ptr<Conversation> conversation =
          demultiplexer_.conversationWith(target.record.address);
      if (!conversation) {
        TargetEnding ending = refusedFor(TargetRefused::Cause::kPeerBusy, 0);
        ending.refused->address = target.record.address;
        return ending;
      }
      ReplyDeadlineEndpoint endpoint(*conversation);
      if (const std::int32_t error = endpoint.open(TOOL_PORT, campaign_.options_.timeoutMs);
          error != 0) {
        return refusedFor(TargetRefused::Cause::kConversationShut, error);
      }
      SessionGenerator sessions(seed);
      auto step = campaign_.workOn(entry, target, endpoint, sessions, true);
      // Frees the place for the next target: startEach() limits those uploading, not those that
      // only await their proof.
      uploaded();
      if (auto* pending = std::get_if<Pending>(&step)) {
        // The proof is awaited here, on the target's own thread, so unreported_ and settle() play
        // no part in uploads at once.
        SiteWork work = campaign_.siteWork(endpoint, true);
        OperationOutcome outcome = confirmLoad(work, std::move(pending->uploaded), *pending->proof,
                                               campaign_.loadOptions());
        return campaign_.endingOfOutcome(entry, target, std::move(outcome));
      }
      return std::get<TargetEnding>(std::move(step));
    };
  }

  void startEach() {
    const std::size_t width = campaign_.options_.atOnce;
    for (Entry& entry : entries_) {
      if (!starting_) {
        break;
      }
      if (!isWorked(entry)) {
        TargetEnding ending = campaign_.endingOf(entry);
        // Reported at once instead of queued, as ends here come in the order in which they happen.
        starting_ = campaign_.report(ending);
        continue;
      }
      // Waits for a free place. The tests of starting_ that follow are needed because ends taken
      // during this wait may have stopped the run.
      awaitWhile([&] { return starting_ && uploads_->uploading() >= width; });
      if (starting_ && campaign_.awaitsCanaries()) {
        // All work must end, not only the uploads: a canary is judged by its proof.
        awaitWhile([&] { return starting_ && uploads_->working() > 0; });
        campaign_.canariesEnded_ = true;
      }
      if (starting_ && (campaign_.heldBack_ = campaign_.guard())) {
        starting_ = false;
      }
      if (!starting_) {
        break;
      }
      campaign_.countCanary(entry);
      if (campaign_.events_.targetBegun(entry.target) == Begin::kRefuse) {
        TargetEnding ending = campaign_.endingOf(entry);
        ending.refused = refusedBy(TargetRefused::Cause::kNotBegun);
        ending.end = endOfRefusal(*ending.refused);
        campaign_.report(ending);
        campaign_.carriedStop_ = true;
        starting_ = false;
        break;
      }
      uploads_->start(entry.target.index, jobOf(entry));
    }
    // Reached after a break too: targets already begun are let run to their end and reported.
    awaitWhile([&] { return uploads_->working() > 0; });
  }

  // Alone, one after another; a stop leaves them the ends they had.
  void retryAlone() {
    for (Unanswered& target : unanswered_) {
      halt();
      if (!starting_) {
        // The end was held back for the second try, so it has to be reported now or the target
        // would pass for one not begun.
        campaign_.report(target.ending);
        continue;
      }
      uploads_->start(target.index, jobOf(entries_[target.index]));
      std::vector<UploadsAtOnce::Ended> ended;
      // A stop noticed here does not leave the loop: the load under way has to end first, and
      // starting_ then keeps the next one from beginning.
      while (ended.empty()) {
        ended = uploads_->awaitChange(kWait);
        halt();
      }
      // Passing the earlier end keeps take() from adding to unanswered_, which this loop is
      // walking through, and limits each target to one more try.
      take(std::move(ended), &target.ending);
    }
  }

  // A canary is not loaded again alone: its end decides whether the
  // others begin.
  [[nodiscard]] bool isCanary(std::size_t index) const {
    const std::vector<std::size_t>& canaries = campaign_.canaries_;
    return std::find(canaries.begin(), canaries.end(), index) != canaries.end();
  }

  void halt() {
    // starting_ only goes from true to false, so a stop once seen holds for the rest of the run.
    if (starting_ && campaign_.stopping()) {
      starting_ = false;
    }
  }

  void awaitWhile(const std::function<bool()>& busy) {
    while (busy()) {
      // Ends are taken before `busy` is asked again, so the failures they bring are counted by the
      // time guard() is called.
      take(uploads_->awaitChange(kWait), nullptr);
      halt();
    }
  }

  // `before`: the end that a target loaded again alone had at once.
  void take(std::vector<UploadsAtOnce::Ended> ended, const TargetEnding* before) {
    for (UploadsAtOnce::Ended& end : ended) {
      TargetEnding& ending = end.ending;
      const bool unanswered =
          ending.outcome && ending.outcome->end == OperationOutcome::End::kBlockNoReply;
      if (before != nullptr) {
        ending.retriedAlone = true;
        ending.attemptsAtOnce = before->outcome ? before->outcome->attempts : 0;
      } else if (unanswered && starting_ && !campaign_.stopping() && !isCanary(end.index)) {
        CampaignWarning warning;
        warning.kind = CampaignWarning::Kind::kRetryingAlone;
        warning.mac = ending.target.mac;
        // Copied for the warning before the ending is moved into unanswered_.
        warning.ending = ending;
        campaign_.events_.warning(warning);
        unanswered_.push_back({end.index, std::move(ending)});
        continue;
      }
      if (ending.partialImage) {
        campaign_.partial_.push_back(ending.target.mac);
      }
      // A front end that says stop starts no further target, and leaves
      // those uploading to end: stopped, they would hold part of the image.
      if (!campaign_.report(ending)) {
        starting_ = false;
      }
    }
  }

  Campaign& campaign_;
  std::vector<Entry>& entries_;
  Demultiplexer demultiplexer_;
  std::unique_ptr<UploadsAtOnce> uploads_ = std::make_unique<UploadThreads>();
  std::vector<Unanswered> unanswered_;
  bool starting_ = true;  // false once a stop, or the front end, ends the run
};

// Serves one call per Campaign, since the counters are not reset and ends_ is moved out. Each way
// out calls campaignEnded, so a front end can rely on it as the last event.
CampaignResult Campaign::run() {
  CampaignResult result;
  const Command command = options_.command;
  if (command == Command::kIp) {
    // Decided before listening, as it needs only this PC's interfaces; no target is resolved then.
    result.newAddressRefused = refusalOfNewAddress(options_.newAddress, site_.interfaces);
    if (result.newAddressRefused) {
      events_.campaignEnded(CampaignEnding{});
      return result;
    }
  }
  // list hears the whole window. ip and mac check the new identity against
  // every other receiver, and ip checks them all again afterwards: they
  // listen for the whole window. So do erase and eraseconfig, which cannot
  // be undone: a second receiver with the target's MAC or address that
  // reports more slowly is heard.
  listen(command != Command::kList && !isDestructive(command));
  CampaignEnding ending;
  ending.malformed = malformed_;
  if (command == Command::kList) {
    events_.campaignEnded(ending);
    return result;
  }
  std::vector<Entry> entries = resolve();
  result.targets = entries.size();
  if (entries.empty()) {
    events_.campaignEnded(ending);
    return result;
  }
  if (command == Command::kStatus) {
    // status sends nothing: the plan is shown, and each target's end follows from whether it was
    // heard and passed the rules.
    events_.planned(planOf(entries));
    for (const Entry& entry : entries) {
      TargetEnding end = endingOf(entry);
      report(end);
    }
  } else {
    if (command == Command::kIp) {
      // Before confirm(), so that the plan put to the front end already shows an address that
      // answered as refused.
      checkNewAddress(entries);
    }
    confirm(entries);
    // Without a seed source the sessions start from 0. This must precede the work, which
    // dereferences sessions_.
    sessions_.emplace(site_.sessionSeed ? site_.sessionSeed() : 0);
    if (command == Command::kLoad && options_.atOnce > 1) {
      // The inner scope ends the threads before endNotBegun() reads what they left.
      AtOnce atOnce(*this, entries);
      atOnce.run();
    } else {
      workOneAfterAnother(entries);
    }
    endNotBegun(entries, ending);
  }
  ending.stopped = cutShort_;
  ending.partial = partial_;
  events_.campaignEnded(ending);
  // Moved only now, because endNotBegun() reads ends_ and adds to it.
  result.ends = std::move(ends_);
  return result;
}

}  // namespace ktu

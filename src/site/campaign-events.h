// What a campaign tells its front end as it goes: one interface, which a
// terminal, a page or a test each implement their own way. The campaign
// makes no words: every event carries typed facts, and the front end words
// and renders them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/address-probe.h"
#include "receiver/firmware-upload.h"
#include "receiver/protocol.h"
#include "site/command.h"
#include "site/operations.h"
#include "site/sightings.h"
#include "site/target-end.h"
#include "site/target-rules.h"

namespace ktu {

// Why nothing was sent to a target.
struct TargetRefused {
  enum class Cause {
    kNotHeard,          // not heard in the listen window
    kByRule,            // `rule`, by what listening heard
    kAtItsTurn,         // `rule`, by the reports heard since listening began
    kAddressAnswered,   // ip: a host answers for the new address (`probe`)
    kNotConfirmed,      // the front end did not confirm the campaign
    kNotBegun,          // the front end refused to begin it (its log could not be written)
    kPeerBusy,          // another target at the same address uploads at the same time
    kConversationShut,  // its conversation could not be opened: `error`
  };
  Cause cause = Cause::kNotHeard;
  TargetRefusal rule;
  AddressProbe probe;
  std::int32_t error = 0;
  Ipv4Address address{};  // kPeerBusy: where it is found at its turn
};

// Why a target that could have been worked was not: nothing was sent.
enum class Unworked {
  kNo,                // it was worked, or refused
  kDryRun,            // a dry run sends nothing
  kCurrent,           // it reports the version expected already
  kAtAddressAlready,  // ip: it has the new address already
};

// One target as the campaign resolved it.
struct CampaignTarget {
  std::size_t index = 0;  // in the plan's order
  MacAddress mac{};
  std::optional<HeardReceiver> heard;  // none: not heard
};

// One target's end, in the plan's order.
struct TargetEnding {
  CampaignTarget target;
  Command command = Command::kLoad;
  TargetEnd end = TargetEnd::kFailed;
  std::optional<TargetRefused> refused;  // nothing was sent to it
  Unworked unworked = Unworked::kNo;
  // It was worked: the receiver as found at its turn (it may have moved
  // since listening).
  std::optional<HeardReceiver> worked;
  std::optional<OperationOutcome> outcome;  // it was worked: how that ended
  // load: stopped between blocks, so that the receiver holds part of the
  // image.
  bool partialImage = false;
  // load: its blocks went unanswered while other targets uploaded, and it
  // was loaded again alone after them; `attemptsAtOnce` were made then.
  bool retriedAlone = false;
  int attemptsAtOnce = 0;
};

// What the campaign is about to do, after listening and the refusals.
struct PlannedTarget {
  CampaignTarget target;
  // It would change: not refused, and not at its new address already.
  bool changing = false;
};
struct CampaignPlan {
  Command command = Command::kLoad;
  std::vector<PlannedTarget> targets;
};

// An upload's progress, from the thread that uploads.
struct TargetProgress {
  using Clock = std::chrono::steady_clock;
  enum class Kind { kAttemptStarted, kBlockAnswered, kAttemptEnded };
  Kind kind = Kind::kAttemptStarted;
  MacAddress mac{};
  Ipv4Address address{};  // where it is worked
  std::size_t blocksTotal = 0;
  std::size_t blocksAnswered = 0;
  std::size_t bytesAnswered = 0;
  Clock::time_point started;  // of the attempt
  Clock::time_point now;
  UploadOutcome upload;  // kAttemptEnded: how it ended
  bool again = false;    // kAttemptEnded: the upload starts again
};

// Something the front end may say, which changes no target's end.
struct CampaignWarning {
  enum class Kind {
    kListeningStopped,    // a receive failed while listening: `error`
    kNotProbed,           // ip: whether a host answers for the address could not be asked
    kWorkedAtNewAddress,  // `mac` reports from `now` since listening, not `before`
    kNeighbourKept,       // mac: this PC's neighbour entry of `before` stayed: `error`
    kRetryingAlone,       // `ending`'s blocks went unanswered: tried again after the others
    kPortNotShared,       // the uploads at once could not share the port: `error`
  };
  Kind kind = Kind::kListeningStopped;
  std::int32_t error = 0;
  MacAddress mac{};
  Ipv4Address now{};
  Ipv4Address before{};
  AddressProbe probe;
  std::optional<TargetEnding> ending;
};

struct CampaignEnding {
  bool stopped = false;  // a stop ended it before every target was worked
  // Targets stopped between two blocks: they may hold part of the image.
  std::vector<MacAddress> partial;
  // Targets never begun, as the stop left them.
  std::vector<CampaignTarget> notBegun;
  std::size_t malformed = 0;  // datagrams to the reports' port that were no report
};

// What the front end says to a target about to begin.
enum class Begin { kGo, kRefuse };
// What the front end says to a target's end.
enum class Carry { kOn, kStop };

// Every call comes from the thread that runs the campaign, but progress
// and warnings, which come from the thread of the upload they concern too
// (uploads at once each have one): an implementation of those is safe to
// call from several threads.
class CampaignEvents {
 public:
  CampaignEvents() = default;
  virtual ~CampaignEvents() = default;
  CampaignEvents(const CampaignEvents&) = delete;
  CampaignEvents& operator=(const CampaignEvents&) = delete;

  // A status report while listening; `source` is where it came from.
  virtual void receiverHeard(const Sighting& /*sighting*/, SightingChange /*change*/,
                             const Ipv4Address& /*source*/) {}
  virtual void planned(const CampaignPlan& /*plan*/) {}
  // Asked once, after planned, for a command that changes or destroys
  // something, when any target would be worked: true goes on, false
  // refuses every target that would have been. Nothing is sent meanwhile.
  virtual bool confirm(const CampaignPlan& /*plan*/) { return false; }
  // Before anything is sent to a target: kRefuse ends it not begun, and no
  // further target begins.
  virtual Begin targetBegun(const CampaignTarget& /*target*/) { return Begin::kGo; }
  virtual void targetProgress(const TargetProgress& /*progress*/) {}
  // Each target's end, in the plan's order; kStop begins no further target
  // and lets those uploading end.
  virtual Carry targetEnded(const TargetEnding& /*ending*/) { return Carry::kOn; }
  virtual void warning(const CampaignWarning& /*warning*/) {}
  virtual void campaignEnded(const CampaignEnding& /*ending*/) {}
};

}  // namespace ktu

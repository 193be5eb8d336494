// The machine-readable records of a campaign: one JSON object per line,
// made here for every front end that speaks JSON (ktu-fleet's --json and
// its log, the page's API). The key names are the interface that scripts
// read; they do not change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/protocol.h"
#include "site/command.h"
#include "site/sightings.h"

namespace ktu {

// One receiver heard, as list and status show it: as the listening heard it.
using ReceiverRecord = HeardReceiver;

// The image that load sent, as it appears in every target's object.
struct ImageRecord {
  std::string name;
  std::size_t bytes = 0;
  std::string sha256;  // lower-case hexadecimal
};

// ip's check of who moved.
struct MoveRecord {
  Ipv4Address addressBefore{};
  std::optional<Ipv4Address> addressAfter;  // none: the target was not heard again
  std::vector<MacAddress> othersMoved;
};

// What happened to one target of load, erase, eraseconfig, run, ip or mac.
struct TargetRecord {
  MacAddress mac{};
  std::optional<Ipv4Address> address;  // none: not heard
  Command operation = Command::kLoad;
  bool ok = false;
  std::optional<std::uint16_t> code;             // the last reply code
  std::optional<std::string> error;              // a short text
  std::optional<ImageRecord> image;              // load only
  std::optional<std::string> applicationBefore;  // none: not installed, or not heard
  std::optional<std::string> applicationAfter;   // none: not installed, or not heard after
  int attempts = 0;
  // A datagram that can change the receiver was sent: a block, or the
  // request itself; the selection message alone is not one.
  bool changed = false;
  // load: its blocks went unanswered while other targets uploaded, and it
  // was loaded again alone after them.
  bool retriedAlone = false;
  std::optional<MoveRecord> move;  // ip only
  // A dry run: whether the target would be worked; none outside one.
  std::optional<bool> wouldChange;
  // load: the other application versions its reports showed in the listen
  // window: with --expect-version those before the report that showed it,
  // without it those after the report that proved the load; "" for none
  // installed.
  std::vector<std::string> otherVersions;
};

// Each returns one line of JSON, ending in '\n'. Bytes of a receiver's texts
// that are not UTF-8 become U+FFFD and control characters are escaped, so
// the line is valid JSON whatever the receiver sent.
std::string receiverLine(const ReceiverRecord& receiver);

// Every key is present in every target object, null where it does not
// apply ("image" fields outside load, other_versions empty), retried_alone
// false outside a load in parallel; ip's objects add address_before,
// address_after and others_moved, and a dry run's would_change.
std::string targetLine(const TargetRecord& target);

// The audit log's record of a target's end: "time", "host", "event":
// "end", then the target's object.
std::string logLine(const TargetRecord& target, std::string_view time, std::string_view host);

// Every object starts with "type": "receiver" (list, status), "result" (a
// target of the other commands), "start" (the log's record of a target's
// start) or "summary"; fleet/progress.h writes those of "progress".

// The audit log's record of a target's start, before anything is sent to
// it: "time", "host", "type" and "event": "start", its MAC and address, the
// operation and, for load, the image; the "image" keys are null for the
// others.
std::string startLogLine(const TargetRecord& target, std::string_view time, std::string_view host);

// {"type": "summary", "summary": true, "ok": N, "failed": M, "changed": C,
// "retried_alone": R, "not_begun": B, "skipped": S}, the last line; R is 0
// but for a load of targets uploaded at once, B the targets that a stop or
// a guard left unbegun (counted among the failed), S the targets of N that
// were sent nothing as current already.
std::string summaryLine(std::size_t ok, std::size_t failed, std::size_t changed,
                        std::optional<std::size_t> retriedAlone = std::nullopt,
                        std::size_t notBegun = 0, std::size_t skipped = 0);

}  // namespace ktu

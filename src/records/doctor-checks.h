// doctor's checks: what this PC can tell about why no receiver is found or
// answers, each finding as one check with its status and remedy, and the
// JSON object of each. For every front end that runs them (ktu-fleet
// doctor, the page); they send nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/host-checks.h"
#include "link/host-network.h"
#include "records/json-lines.h"
#include "site/sightings.h"

namespace ktu {

enum class CheckStatus { kOk, kWarn, kFail };

struct Check {
  std::string name;  // "port", "interface", "subnets", "rp_filter", "firewall", "listen", ...
  CheckStatus status = CheckStatus::kOk;
  std::string detail;
  std::string remedy;  // empty: nothing to do

  bool operator==(const Check&) const = default;
};

// What doctor reads of this PC before it listens.
struct HostFacts {
  std::vector<HostInterface> interfaces;
  std::optional<int> allReversePathFilter;  // none: no such filter, or not read
  // The platform has the filter, but its setting could not be read (a
  // container that hides /proc/sys, say).
  bool reversePathFilterUnread = false;
  std::vector<std::pair<std::string, int>> reversePathFilters;  // by interface name
  std::optional<FirewallState> firewall;                        // Windows only
};

// Read from the platform.
HostFacts readHostFacts();

// The interfaces, their subnets, the reverse-path filter and the firewall.
std::vector<Check> hostChecks(const HostFacts& facts);

// UDP port 6482: `openError` is what opening it gave (0: it is free);
// `holders` the programs the platform names as holding it.
Check portCheck(std::int32_t openError, std::span<const std::string> holders);

// One receiver heard: whether it can answer this PC.
Check receiverCheck(const Sighting& sighting, std::span<const HostInterface> interfaces);

// The listening: how many were heard in `listenMs`, or why none was
// listened for (the port could not be opened).
Check listenCheck(std::size_t heard, std::int32_t listenMs, bool portOpen,
                  std::int32_t receiveError);

// A check, and the receiver it is about, if any.
struct HeardCheck {
  Check check;
  std::optional<ReceiverRecord> receiver;
};

// What a listening of `listenMs` heard, in doctor's order: a check for
// each receiver, then the listening's own.
std::vector<HeardCheck> heardChecks(std::span<const Sighting> heard,
                                    std::span<const HostInterface> interfaces,
                                    std::int32_t listenMs, std::int32_t receiveError);

// "ok", "warn" or "fail".
std::string_view statusWord(CheckStatus status);

// One JSON object, ending in '\n': {"type": "check", "name", "status",
// "detail", "remedy"}; remedy is null where there is nothing to do.
std::string checkLine(const Check& check);

// The receiver's object as list writes it, with "type": "receiver" in
// front and the check's status, detail and remedy after.
std::string receiverCheckLine(const ReceiverRecord& receiver, const Check& check);

// The one or the other, as the check is about a receiver or not.
std::string heardCheckLine(const HeardCheck& heard);

}  // namespace ktu

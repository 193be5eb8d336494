// ktu-fleet doctor: what this PC can tell about why no receiver is found
// or answers, each finding as one check with its remedy. It sends nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fleet/command-line.h"
#include "fleet/program.h"
#include "link/host-checks.h"
#include "link/host-network.h"
#include "site/sightings.h"

namespace ktu::fleet {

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

// "ok", "warn" or "fail".
std::string_view statusWord(CheckStatus status);

// One line of text, ending in '\n'.
std::string checkText(const Check& check);

// One JSON object, ending in '\n': {"type": "check", "name", "status",
// "detail", "remedy"}; remedy is null where there is nothing to do.
std::string checkLine(const Check& check);

// The receiver's object as list writes it, with "type": "receiver" in
// front and the check's status, detail and remedy after.
std::string receiverCheckLine(const ReceiverRecord& receiver, const Check& check);

// Runs doctor whole: 0 when no check failed, 1 otherwise. Writes the MACs
// heard to the cache (mac-cache.h).
int runDoctor(const Settings& settings, FleetContext& context, const HostFacts& facts);

}  // namespace ktu::fleet

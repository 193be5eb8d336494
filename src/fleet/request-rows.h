// What ktu-fleet's confirmation shows changing for each request of the
// engine's table. A new request fails to build here until it has a row.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "receiver/request-table.h"
#include "site/command.h"

namespace ktu::fleet {

// What the confirmation shows of a receiver, before and after the change.
enum class Shown {
  kNothing,      // not confirmed
  kApplication,  // its application version, or "not installed"
  kConfiguration,
  kAddress,  // its IPv4 address, and the new one
  kMac,      // its MAC address, and the new one
};

struct FleetRequestRow {
  Request request;
  Shown shown;
  // What the confirmation says it becomes; empty: the new value of `shown`.
  std::string_view becomes;
};

// In the order of Request.
inline constexpr std::array<FleetRequestRow, 6> kFleetRequests{{
    {Request::kErase, Shown::kApplication, "erased"},
    {Request::kEraseConfig, Shown::kConfiguration, "erased"},
    {Request::kRun, Shown::kNothing, ""},
    {Request::kSetMac, Shown::kMac, ""},
    {Request::kSetIp, Shown::kAddress, ""},
    {Request::kLoadBlock, Shown::kNothing, ""},
}};

constexpr const FleetRequestRow& fleetRowOf(Request request) {
  return kFleetRequests[static_cast<std::size_t>(request)];
}

// Every request of the engine has its row here, and what is confirmed
// shows something.
static_assert(kFleetRequests.size() == kRequestTable.size());
static_assert(std::ranges::all_of(kRequestTable, [](const RequestRow& row) {
  const FleetRequestRow& fleet = fleetRowOf(row.request);
  return fleet.request == row.request &&
         (fleet.shown != Shown::kNothing) == commandRowOf(row.request).destructive;
}));

}  // namespace ktu::fleet

// What ktu-fleet makes of each request of the engine's table: the command
// that sends it, whether it is confirmed first, and what the confirmation
// shows changing. A new request fails to build here until it has a row.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "fleet/command.h"
#include "receiver/request-table.h"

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
  Command command;
  // Changes or destroys something on the receiver, and so is confirmed first.
  bool destructive;
  Shown shown;
  // What the confirmation says it becomes; empty: the new value of `shown`.
  std::string_view becomes;
};

// In the order of Request.
inline constexpr std::array<FleetRequestRow, 6> kFleetRequests{{
    {Request::kErase, Command::kErase, true, Shown::kApplication, "erased"},
    {Request::kEraseConfig, Command::kEraseConfig, true, Shown::kConfiguration, "erased"},
    {Request::kRun, Command::kRun, false, Shown::kNothing, ""},
    {Request::kSetMac, Command::kMac, true, Shown::kMac, ""},
    {Request::kSetIp, Command::kIp, true, Shown::kAddress, ""},
    {Request::kLoadBlock, Command::kLoad, false, Shown::kNothing, ""},
}};

constexpr const FleetRequestRow& fleetRowOf(Request request) {
  return kFleetRequests[static_cast<std::size_t>(request)];
}

// The request a command sends; none for those that only listen.
constexpr std::optional<Request> requestOf(Command command) {
  switch (command) {
    case Command::kErase:
      return Request::kErase;
    case Command::kEraseConfig:
      return Request::kEraseConfig;
    case Command::kRun:
      return Request::kRun;
    case Command::kMac:
      return Request::kSetMac;
    case Command::kIp:
      return Request::kSetIp;
    case Command::kLoad:
      return Request::kLoadBlock;
    case Command::kList:
    case Command::kStatus:
    case Command::kDoctor:
    case Command::kServe:
      return std::nullopt;
  }
  return std::nullopt;
}

// Every request of the engine has its row here, and a command that sends it.
static_assert(kFleetRequests.size() == kRequestTable.size());
static_assert(std::ranges::all_of(kRequestTable, [](const RequestRow& row) {
  const FleetRequestRow& fleet = fleetRowOf(row.request);
  return fleet.request == row.request && requestOf(fleet.command) == row.request;
}));

// Commands that change or destroy something on the receiver, and so are
// confirmed first.
constexpr bool isDestructive(Command command) {
  const std::optional<Request> request = requestOf(command);
  return request && fleetRowOf(*request).destructive;
}

}  // namespace ktu::fleet

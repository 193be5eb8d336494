// The commands of work on a site, and the rules each brings from the
// request it sends: whether it changes or destroys something (and so is
// confirmed first and listens for the whole window), and whether it needs
// the target's own address. A new request fails to build here until its
// command has a row.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "receiver/request-table.h"

namespace ktu {

enum class Command { kList, kStatus, kLoad, kErase, kEraseConfig, kRun, kIp, kMac, kDoctor };

// The word on the command line, and the "operation" of the JSON objects:
// ktu's own, so that a technician knows them.
constexpr std::string_view commandWord(Command command) {
  switch (command) {
    case Command::kList:
      return "list";
    case Command::kStatus:
      return "status";
    case Command::kLoad:
      return "load";
    case Command::kErase:
      return "erase";
    case Command::kEraseConfig:
      return "eraseconfig";
    case Command::kRun:
      return "run";
    case Command::kIp:
      return "ip";
    case Command::kMac:
      return "mac";
    case Command::kDoctor:
      return "doctor";
  }
  return "";
}

struct CommandRow {
  Request request;
  Command command;
  // Changes or destroys something on the receiver, and so is confirmed first.
  bool destructive;
};

// In the order of Request.
inline constexpr std::array<CommandRow, 6> kCommandRows{{
    {Request::kErase, Command::kErase, true},
    {Request::kEraseConfig, Command::kEraseConfig, true},
    {Request::kRun, Command::kRun, false},
    {Request::kSetMac, Command::kMac, true},
    {Request::kSetIp, Command::kIp, true},
    {Request::kLoadBlock, Command::kLoad, false},
}};

constexpr const CommandRow& commandRowOf(Request request) {
  return kCommandRows[static_cast<std::size_t>(request)];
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
      return std::nullopt;
  }
  return std::nullopt;
}

// Every request of the engine has its row here, and a command that sends it.
static_assert(kCommandRows.size() == kRequestTable.size());
static_assert(std::ranges::all_of(kRequestTable, [](const RequestRow& row) {
  const CommandRow& command = commandRowOf(row.request);
  return command.request == row.request && requestOf(command.command) == row.request;
}));

constexpr bool isDestructive(Command command) {
  const std::optional<Request> request = requestOf(command);
  return request && commandRowOf(*request).destructive;
}

// Whether the command's request goes to the target's own address, so that
// the target must have one that reaches it alone; a command that sends
// nothing is held to the same.
constexpr bool needsUnicast(Command command) {
  const std::optional<Request> request = requestOf(command);
  return !request || rowOf(*request).delivery == Delivery::kToReceiver;
}

}  // namespace ktu

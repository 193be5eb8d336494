// The command words of ktu-fleet: ktu's own, so that a technician knows them.
#pragma once

#include <string_view>

namespace ktu::fleet {

enum class Command {
  kList,
  kStatus,
  kLoad,
  kErase,
  kEraseConfig,
  kRun,
  kIp,
  kMac,
  kDoctor,
  kServe
};

// The word on the command line, and the "operation" of the JSON objects.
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
    case Command::kServe:
      return "serve";
  }
  return "";
}

}  // namespace ktu::fleet

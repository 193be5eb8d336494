#include "fleet/outcome.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "receiver/protocol.h"

namespace ktu::fleet {

ExitStatus exitStatusFor(std::span<const TargetEnd> ends) {
  ExitStatus worst = ExitStatus::kSuccess;
  for (const TargetEnd end : ends) {
    worst = std::max(worst, statusOf(end));
  }
  return worst;
}

bool replySucceeds(Command command, std::uint16_t code) {
  switch (command) {
    case Command::kErase:
      return code == REPLY_ERASED;
    case Command::kEraseConfig:
      return code == REPLY_CONFIG_ERASED;
    case Command::kRun:
      return code != REPLY_NO_APPLICATION;
    case Command::kMac:
      return code != REPLY_MAC_LOCKED && code != REPLY_MAC_REJECTED;
    case Command::kList:
    case Command::kStatus:
    case Command::kLoad:
    case Command::kIp:
    case Command::kDoctor:
      break;
  }
  return false;
}

bool uploadSucceeds(std::span<const std::uint16_t> codes, std::size_t blocks) {
  if (blocks == 0 || codes.size() != blocks) {
    return false;
  }
  const bool allAccepted = std::all_of(codes.begin(), codes.end(), [](std::uint16_t code) {
    return code == REPLY_BLOCK_OK || code == REPLY_LOAD_COMPLETE;
  });
  return allAccepted && codes.back() == REPLY_LOAD_COMPLETE;
}

Confirmation confirmationFor(Command command, bool dryRun, bool yes, bool inputIsTerminal) {
  if (!isDestructive(command) || dryRun || yes) {
    return Confirmation::kNotNeeded;
  }
  return inputIsTerminal ? Confirmation::kAsk : Confirmation::kRefuse;
}

bool isYes(std::string_view answer) {
  const auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!answer.empty() && isBlank(answer.front())) {
    answer.remove_prefix(1);
  }
  while (!answer.empty() && isBlank(answer.back())) {
    answer.remove_suffix(1);
  }
  std::string lower;
  for (const char c : answer) {
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower == "y" || lower == "yes";
}

}  // namespace ktu::fleet

/*
 * Folds the ends of the targets into one exit status, decides whether a command must be confirmed,
 * and judges the answer typed, without any input or output of its own.
 */
#include "fleet/outcome.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "fleet/request-rows.h"

namespace ktu::fleet {

ExitStatus exitStatusFor(std::span<const TargetEnd> ends) {
  ExitStatus worst = ExitStatus::kSuccess;
  for (const TargetEnd end : ends) {
    // Compares the enumerators' numbers, so a failed target (1) and one not heard (3) give 3.
    worst = std::max(worst, statusOf(end));
  }
  return worst;
}

Confirmation confirmationFor(Command command, bool dryRun, bool yes, bool inputIsTerminal) {
  if (!isDestructive(command) || dryRun || yes) {
    return Confirmation::kNotNeeded;
  }
  return inputIsTerminal ? Confirmation::kAsk : Confirmation::kRefuse;
}

bool isYes(std::string_view answer) {
  // std::isspace is undefined for negative values, which a plain char may hold.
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

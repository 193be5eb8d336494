// ktu-fleet's exit statuses, and the rules that turn what happened to each
// target into one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fleet/command.h"
#include "site/target-end.h"

namespace ktu::fleet {

enum class ExitStatus : int {
  kSuccess = 0,       // every target succeeded (list: at least one receiver heard)
  kTargetFailed = 1,  // at least one target failed
  kUsage = 2,         // usage or input error; nothing sent
  kNotHeard = 3,      // a named MAC not heard in the window (list: none heard)
  kRefused = 4,       // refused for safety; nothing sent to that target
  kNoEndpoint = 5,    // the endpoint could not be opened, or a target cannot be answered
};

constexpr int exitCode(ExitStatus status) {
  return static_cast<int>(status);
}

constexpr ExitStatus statusOf(TargetEnd end) {
  switch (end) {
    case TargetEnd::kSucceeded:
      return ExitStatus::kSuccess;
    case TargetEnd::kFailed:
      return ExitStatus::kTargetFailed;
    case TargetEnd::kNotHeard:
      return ExitStatus::kNotHeard;
    case TargetEnd::kRefused:
      return ExitStatus::kRefused;
    case TargetEnd::kUnreachable:
      return ExitStatus::kNoEndpoint;
  }
  return ExitStatus::kTargetFailed;
}

// The program's status after working its targets: 0 when every target
// succeeded, else the largest status among them, so that a target never
// reached (3, 4, 5) is not hidden behind another's failure (1).
// REQUIRES: at least one target.
ExitStatus exitStatusFor(std::span<const TargetEnd> ends);

// list: 0 when at least one receiver was heard, else 3.
constexpr ExitStatus listExitStatus(std::size_t receiversHeard) {
  return receiversHeard > 0 ? ExitStatus::kSuccess : ExitStatus::kNotHeard;
}

// Before a command that changes or destroys something: nothing to ask
// (not destructive, --dry-run, or --yes), ask at the terminal, or refuse
// with 4 because standard input is no terminal and --yes was not given.
enum class Confirmation { kNotNeeded, kAsk, kRefuse };
Confirmation confirmationFor(Command command, bool dryRun, bool yes, bool inputIsTerminal);

// Whether the answer typed goes on: "y" or "yes" in any case, blanks and
// the line end around it ignored; anything else, an empty line included,
// stops.
bool isYes(std::string_view answer);

}  // namespace ktu::fleet

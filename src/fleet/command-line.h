// ktu-fleet's command line: the command and its settings, as a plain
// struct, or the text to show, or the one-line error to stop with.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/command.h"
#include "fleet/outcome.h"
#include "fleet/progress.h"
#include "receiver/protocol.h"

namespace ktu::fleet {

inline constexpr std::int32_t kDefaultListenMs = 10000;
inline constexpr std::int32_t kDefaultTimeoutMs = 10000;
inline constexpr int kMostRetries = 5;
inline constexpr int kMostParallel = 254;
// --parallel all: as many at once as there are targets, however many.
inline constexpr int kParallelAll = std::numeric_limits<int>::max();
// The application version field holds 64 bytes with its ending zero.
inline constexpr std::size_t kLongestVersion = STATUS_APPLICATION_WIDTH - 1;

// list and status --sort: the order of the receivers shown.
enum class ReceiverOrder { kHeard, kMac, kAddress, kVersion };

struct Settings {
  Command command = Command::kList;
  std::int32_t listenMs = kDefaultListenMs;    // --listen: the window for status reports
  std::int32_t timeoutMs = kDefaultTimeoutMs;  // --timeout: the receive time-out of each reply
  bool dryRun = false;
  bool json = false;
  bool trace = false;
  bool yes = false;
  std::optional<std::string> logPath;  // --log
  // The targets: every receiver heard (--all), or these, in the order given.
  bool all = false;
  std::vector<MacAddress> macs;
  // --mac-file: more targets, read by the program, behind those of --mac;
  // "-" is standard input.
  std::optional<std::string> macFile;
  int retries = 0;                           // load
  std::optional<std::string> expectVersion;  // load
  bool skipCurrent = false;                  // load: not a target that reports expectVersion
  int parallel = 1;                          // load: the targets uploaded at once, or kParallelAll
  int canary = 0;                            // load --canary: proved before the others
  std::optional<int> maxFailures;            // load --max-failures: then none begins
  std::string image;                         // load: IMAGE as given
  Ipv4Address newAddress{};                  // ip: ADDRESS
  MacAddress newMac{};                       // mac: NEW-MAC

  // serve: where the page is served (--http ADDRESS:PORT), and whether it
  // is opened in the default browser (--open).
  Ipv4Address httpAddress{127, 0, 0, 1};
  std::uint16_t httpPort = 8482;
  bool open = false;
  // list and status: --sort, and --csv (the receivers as CSV on standard
  // output, shown once the listening is over, as sorting needs).
  ReceiverOrder order = ReceiverOrder::kHeard;
  bool csv = false;

  // load: how its progress is shown (--progress).
  ProgressStyle progress = ProgressStyle::kAuto;

  bool operator==(const Settings&) const = default;
};

struct ParsedCommandLine {
  enum class Kind {
    kRun,    // settings holds what to do
    kShow,   // --help or --version: `text` goes to standard output, status 0
    kError,  // `text` is the one line for standard error; stop with `status`
  };
  Kind kind = Kind::kError;
  Settings settings;
  std::string text;
  ExitStatus status = ExitStatus::kUsage;
};

// `arguments` are those after the program name. `version` is what
// --version (-V) shows after "ktu-fleet ".
ParsedCommandLine parseCommandLine(std::span<const std::string> arguments,
                                   std::string_view version);

// "0.5", "10", "2.25": seconds in decimal, without sign or exponent, as
// whole milliseconds (digits past the third place are cut off). Returns
// nothing for any other text, or when the value lies outside
// [lowestMs, highestMs].
std::optional<std::int32_t> parseSeconds(std::string_view text, std::int32_t lowestMs,
                                         std::int32_t highestMs);

// The word of `words` that `typed` was most likely meant to be: one a typing
// slip or two away (a letter left out, added, changed, or two swapped), the
// nearer the word the fewer slips it may take; the first of the nearest.
// Nothing when none is that near.
std::optional<std::string> nearestWord(std::string_view typed, std::span<const std::string> words);

}  // namespace ktu::fleet

/*
 * Turns the program's arguments into either settings that have passed their checks or one text
 * with an exit status. build makes a CLI11 parser whose flags write straight into Settings, while
 * options with values land as typed in RawValues. parseCommandLine runs that parser, notes which
 * command was named, and hands the raw values to checkValues, where the first problem found ends
 * the work. Errors that CLI11 raises are put into words by causeOf or by parseCommandLine itself,
 * and failure makes one line of any of them. Nothing is printed here: the caller gets a
 * ParsedCommandLine that says whether to run, to show a text or to report an error.
 */
#include "fleet/command-line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "console/manual-pages.h"
#include "fleet/address-texts.h"
#include "site/addresses.h"

namespace ktu::fleet {
namespace {

// Bounds for parseSeconds, in milliseconds and both inclusive. The help texts and the error
// messages spell the same limits out in seconds, so a change here must be made there too.
constexpr std::int32_t kShortestListenMs = 500;
constexpr std::int32_t kLongestListenMs = 60000;
// ip and mac check the new identity against every receiver heard: their
// window is never shorter than the longest a receiver may go without a
// report.
constexpr std::int32_t kShortestIdentityListenMs = 10000;
// The bounds of --timeout, inclusive like those of --listen and likewise repeated as words in the
// help and in the error message.
constexpr std::int32_t kShortestTimeoutMs = 1000;
constexpr std::int32_t kLongestTimeoutMs = 60000;

// The two forms are set behind "is no " in the messages, as in "'x' is no MAC address (...)", so
// they start with the noun and have no article.
constexpr std::string_view kMacForm =
    "MAC address (six two-digit hexadecimal numbers joined by '-' or ':')";
constexpr std::string_view kIpv4Form =
    "IPv4 address (four numbers from 0 to 255 joined by '.', without leading zeros)";

// One row per command, from which its help summary, its usage line and its place in the parser are
// taken.
struct CommandInfo {
  Command command;
  std::string_view summary;
  std::string_view synopsis;  // after "ktu-fleet "
};

// build walks this table, so a command without a row is not accepted, and a new row needs its own
// case in the switch there and in checkCommandValues. The order is the order in which the commands
// are added, and it settles which of two equally near words guess offers. Continuation lines in a
// synopsis are indented by 17 blanks, the width of "Usage: ktu-fleet ", so that they line up with
// the first.
constexpr std::array kCommands{
    CommandInfo{Command::kList, "List every receiver heard on the segment.",
                "list [--sort KEY] [--csv] [--listen SECONDS] [--json] [--trace]"},
    CommandInfo{Command::kStatus, "Show the status of the receivers named.",
                "status (--mac MAC[,MAC...] | --all) [--sort KEY] [--csv] [--listen SECONDS]\n"
                "                 [--json] [--trace]"},
    CommandInfo{Command::kLoad, "Upload an application image to the receivers named.",
                "load IMAGE (--mac MAC[,MAC...] | --all) [--parallel N|all] [--retries N]\n"
                "                 [--canary N] [--max-failures N]\n"
                "                 [--expect-version TEXT] [--skip-current] [--progress STYLE]\n"
                "                 [--timeout SECONDS]\n"
                "                 [--listen SECONDS] [--dry-run] [--log FILE] [--json] [--trace]"},
    CommandInfo{Command::kErase, "Erase the application of the receivers named.",
                "erase (--mac MAC[,MAC...] | --all) [--yes] [common options]"},
    CommandInfo{Command::kEraseConfig, "Erase the configuration of the receivers named.",
                "eraseconfig (--mac MAC[,MAC...] | --all) [--yes] [common options]"},
    CommandInfo{Command::kRun, "Start the application of the receivers named.",
                "run (--mac MAC[,MAC...] | --all) [common options]"},
    CommandInfo{Command::kIp, "Give one receiver a new IPv4 address, and check who moved.",
                "ip --mac MAC ADDRESS [--yes] [common options]"},
    CommandInfo{Command::kMac, "Give one receiver a new MAC address.",
                "mac --mac MAC NEW-MAC [--yes] [common options]"},
    CommandInfo{Command::kDoctor, "Check this PC's network for what keeps receivers away.",
                "doctor [--listen SECONDS] [--json] [--trace]"},
    CommandInfo{Command::kServe, "Serve the site page: every receiver live, in the browser.",
                "serve [--http ADDRESS:PORT] [--open] [--log FILE] [--listen SECONDS]\n"
                "                 [--timeout SECONDS] [--trace]"},
};

// Set behind "Usage: ", hence the indent of seven blanks on the lines that follow the first.
constexpr std::string_view kTopSynopsis =
    "ktu-fleet COMMAND [OPTIONS]\n"
    "       ktu-fleet COMMAND --help\n"
    "       ktu-fleet --help | -V | --version";

// The footer for commands that take everything addCommon can add. Their synopsis may shorten these
// to "[common options]", so an option added there belongs in this text as well.
constexpr std::string_view kCommonOptions =
    "Common options: --listen SECONDS, --timeout SECONDS, --dry-run, --log FILE,\n"
    "--json, --trace.";

constexpr std::string_view kExitStatuses =
    "Exit status: 0 every target succeeded (list: a receiver heard); 1 a target failed;\n"
    "2 usage or input error; 3 a named MAC not heard (list: none heard); 4 refused\n"
    "for safety; 5 the endpoint could not be opened; 130 and 143 stopped by SIGINT\n"
    "and SIGTERM (Windows: Ctrl-C; Ctrl-Break or the console closed).";

// The usage line of each command as the manual writes it, in place of the
// one the library would make from the options.
class FleetFormatter : public CLI::Formatter {
 public:
  // CLI11 calls this for the program as well as for a single command. The program's own name
  // matches no row of the table, so its help falls through to the general synopsis.
  std::string make_usage(const CLI::App* app, std::string /*name*/) const override {
    for (const CommandInfo& info : kCommands) {
      if (app->get_name() == commandWord(info.command)) {
        return "Usage: ktu-fleet " + std::string(info.synopsis) + "\n";
      }
    }
    return "Usage: " + std::string(kTopSynopsis) + "\n";
  }
};

// The values as typed; checked once CLI11 has sorted them out, so that each
// check can say what was wrong in words of its own.
struct RawValues {
  // Nothing here means that the option was not given, and the default in Settings then stays. An
  // option given with an empty text is a different case: --log with "" is refused, not ignored.
  std::optional<std::string> listen;
  std::optional<std::string> timeout;
  std::optional<std::string> retries;
  std::optional<std::string> parallel;
  std::optional<std::string> canary;
  std::optional<std::string> maxFailures;
  // One entry for each --mac on the command line, with its commas still in it: "--mac A,B --mac C"
  // gives "A,B" and "C".
  std::vector<std::string> macs;
  std::optional<std::string> macFile;
  // One field serves the three commands, since a command line names one command and that command
  // has one positional at most.
  std::string positional;  // IMAGE, ADDRESS or NEW-MAC
  std::optional<std::string> expectVersion;
  std::optional<std::string> logPath;
  std::optional<std::string> progress;
  std::optional<std::string> http;  // serve
  std::optional<std::string> sort;
};

// The parser together with the variables it writes to. The options are bound by reference to raw
// and settings, so this object must not move or be copied once build has filled it; that is why it
// is handed around by unique_ptr.
struct Built {
  CLI::App app{"ktu-fleet: find, upgrade and maintain the Q41 receivers on a segment.",
               "ktu-fleet"};
  // The commands in the table's order. The pointers belong to app and are good for as long as it
  // lives.
  std::vector<std::pair<Command, CLI::App*>> commands;
  RawValues raw;
  Settings settings;
};

// Replaces the text from addCommon for ip and mac, whose lower limit is 10 seconds;
// checkCommonValues enforces it.
constexpr const char* kIdentityListenHelp =
    "How long to listen for status reports, all of it: 10 to 60 seconds (10)";

// With listOnly, a command gets --listen, --json and --trace and no more. An option that is not
// added is unknown to CLI11, so "list --dry-run" ends as a usage error and needs no check later
// on.
void addCommon(CLI::App& sub, RawValues& raw, Settings& settings, bool listOnly) {
  sub.add_option("--listen", raw.listen,
                 "How long to listen for status reports: 0.5 to 60 seconds (10)")
      ->type_name("SECONDS");
  sub.add_flag("--json", settings.json, "JSON Lines on standard output; the text goes to stderr");
  sub.add_flag("--trace", settings.trace, "Every datagram sent and received, on standard error");
  if (listOnly) {
    return;
  }
  sub.add_option("--timeout", raw.timeout, "Receive time-out of each reply: 1 to 60 seconds (10)")
      ->type_name("SECONDS");
  sub.add_flag("--dry-run", settings.dryRun, "Listen and resolve the targets, and send nothing");
  sub.add_option("--log", raw.logPath, "Append one JSON Lines record per target to FILE")
      ->type_name("FILE");
}

// For list and status, the two commands that print receivers as a table. checkListing reads the
// sort key and refuses --csv together with --json.
void addListing(CLI::App& sub, RawValues& raw, Settings& settings) {
  sub.add_option("--sort", raw.sort, "Show the receivers by mac, address, version or heard (heard)")
      ->type_name("KEY");
  sub.add_flag("--csv", settings.csv,
               "CSV with a header row on standard output; the text to stderr");
}

void addTargets(CLI::App& sub, RawValues& raw, Settings& settings, bool oneTarget) {
  // One value per occurrence, so that a positional behind --mac is never
  // taken for a second MAC; the commas within it are split in checkTargets,
  // which refuses empty parts (CLI11 would drop them).
  sub.add_option("--mac", raw.macs,
                 oneTarget ? "The receiver, by its MAC address"
                           : "The receivers, by MAC address, worked in this order")
      ->type_name(oneTarget ? "MAC" : "MAC[,MAC...]")
      ->allow_extra_args(false);
  // ip and mac never get --mac-file or --all, so checkTargets need not look at either for them.
  if (!oneTarget) {
    sub.add_option("--mac-file", raw.macFile,
                   "More receivers, one MAC a line, from FILE ('-': standard input)")
        ->type_name("FILE");
    sub.add_flag("--all", settings.all, "Every receiver heard, in the order first heard");
  }
}

// Builds the whole parser, each command with its options. The options keep references into *built,
// so they must be bound to the object on the heap and not to locals.
std::unique_ptr<Built> build(std::string_view version) {
  auto built = std::make_unique<Built>();
  CLI::App& app = built->app;
  RawValues& raw = built->raw;
  Settings& settings = built->settings;
  auto formatter = std::make_shared<FleetFormatter>();
  // A subcommand takes over the formatter and the footer its parent has when it is added, so both
  // are set on app before the loop. Set later, they would not reach the commands.
  app.formatter(formatter);
  app.set_version_flag("-V,--version", "ktu-fleet " + std::string(version), "Show the version");
  // Exactly one command: CLI11 treats none as a parse error, which parseCommandLine then words as
  // "no command given".
  app.require_subcommand(1, 1);
  app.footer(std::string(kExitStatuses) + "\nSee " + manualPage("ktu-fleet") + ".");
  for (const CommandInfo& info : kCommands) {
    CLI::App* sub =
        app.add_subcommand(std::string(commandWord(info.command)), std::string(info.summary));
    sub->group("Commands");
    built->commands.emplace_back(info.command, sub);
    // The order in which a case adds its options is the order in which the help lists them and
    // optionNames returns them.
    switch (info.command) {
      case Command::kList:
        addListing(*sub, raw, settings);
        addCommon(*sub, raw, settings, true);
        break;
      case Command::kDoctor:
        addCommon(*sub, raw, settings, true);
        break;
      case Command::kStatus:
        addTargets(*sub, raw, settings, false);
        addListing(*sub, raw, settings);
        addCommon(*sub, raw, settings, true);
        break;
      case Command::kLoad:
        sub->add_option("IMAGE", raw.positional, "The image file; its name holds \".bin\"")
            ->type_name("")
            ->required();
        addTargets(*sub, raw, settings, false);
        sub->add_option("--parallel", raw.parallel,
                        "Upload to up to N receivers at once: 1 to 254, or all (1)")
            ->type_name("N|all");
        sub->add_option("--retries", raw.retries,
                        "Start again after a failed exchange, up to N times: 0 to 5 (0)")
            ->type_name("N");
        sub->add_option("--canary", raw.canary,
                        "Load and prove the first N receivers before any other; if one fails, "
                        "no other begins")
            ->type_name("N");
        sub->add_option("--max-failures", raw.maxFailures,
                        "Begin no further receiver once N have failed")
            ->type_name("N");
        sub->add_option("--expect-version", raw.expectVersion,
                        "The application version the receiver must report afterwards")
            ->type_name("TEXT");
        sub->add_flag("--skip-current", settings.skipCurrent,
                      "Send nothing to a receiver that reports that version already");
        sub->add_option("--progress", raw.progress,
                        "Progress as auto, bar, lines, json (with --json) or none (auto)")
            ->type_name("STYLE");
        addCommon(*sub, raw, settings, false);
        break;
      case Command::kErase:
      case Command::kEraseConfig:
        addTargets(*sub, raw, settings, false);
        sub->add_flag("--yes", settings.yes, "Go on without asking");
        addCommon(*sub, raw, settings, false);
        break;
      case Command::kRun:
        addTargets(*sub, raw, settings, false);
        addCommon(*sub, raw, settings, false);
        break;
      case Command::kIp:
        addTargets(*sub, raw, settings, true);
        sub->add_option("ADDRESS", raw.positional, "The new IPv4 address")
            ->type_name("")
            ->required();
        sub->add_flag("--yes", settings.yes, "Go on without asking");
        addCommon(*sub, raw, settings, false);
        // Must come after addCommon, because get_option throws for an option that has not been
        // added yet.
        sub->get_option("--listen")->description(kIdentityListenHelp);
        break;
      case Command::kMac:
        addTargets(*sub, raw, settings, true);
        sub->add_option("NEW-MAC", raw.positional, "The new MAC address")
            ->type_name("")
            ->required();
        sub->add_flag("--yes", settings.yes, "Go on without asking");
        addCommon(*sub, raw, settings, false);
        sub->get_option("--listen")->description(kIdentityListenHelp);
        break;
      case Command::kServe:
        sub->add_option("--http", raw.http,
                        "Serve the page on ADDRESS:PORT (127.0.0.1:8482; port 0: a free one)")
            ->type_name("ADDRESS:PORT");
        sub->add_flag("--open", settings.open, "Open the page in the default browser");
        // serve adds its options one by one instead of through addCommon because it takes neither
        // --json nor --dry-run.
        sub->add_option("--listen", raw.listen,
                        "A campaign's window for status reports: 0.5 to 60 seconds (10)")
            ->type_name("SECONDS");
        sub->add_option("--timeout", raw.timeout,
                        "Receive time-out of each reply: 1 to 60 seconds (10)")
            ->type_name("SECONDS");
        sub->add_option("--log", raw.logPath, "Append one JSON Lines record per target to FILE")
            ->type_name("FILE");
        sub->add_flag("--trace", settings.trace,
                      "Every datagram sent and received, on standard error");
        break;
    }
    // These four lack at least one of the options that the footer names: list, status and doctor
    // have no --timeout, --dry-run or --log, and serve has no --json or --dry-run.
    if (info.command != Command::kList && info.command != Command::kStatus &&
        info.command != Command::kDoctor && info.command != Command::kServe) {
      sub->footer(std::string(kCommonOptions));
    }
  }
  return built;
}

// An error found after CLI11 was done: the cause, and which status.
struct Problem {
  // The checks below return nothing when all is well, so each caller passes on the first problem
  // it meets and stops there. The status is kUsage for a value that cannot be read or combined,
  // and kRefused for one that is well formed but not allowed.
  ExitStatus status;
  std::string cause;
  bool wrongUsage;  // name --help in the line
};

// Returns the optional itself, so that a check can leave with "return usage(...)".
std::optional<Problem> usage(std::string cause) {
  return Problem{ExitStatus::kUsage, std::move(cause), true};
}

// Splits and parses the MACs into settings.macs in the order typed, then checks how they go
// together with the other ways to name targets. settings.command must be set before, as the
// messages name it.
std::optional<Problem> checkTargets(const RawValues& raw, Settings& settings, bool oneTarget) {
  std::string_view word = commandWord(settings.command);
  std::vector<std::string> texts;
  for (const std::string& value : raw.macs) {
    std::size_t from = 0;
    // For "A,B" the comma is at 1: "A" is taken, from becomes 2, no further comma is found, and
    // the line after the loop takes "B". For "A," that last part is empty but still pushed, so
    // that the parser below gets to refuse it.
    for (std::size_t comma = value.find(','); comma != std::string::npos;
         comma = value.find(',', from)) {
      texts.push_back(value.substr(from, comma - from));
      from = comma + 1;
    }
    texts.push_back(value.substr(from));
  }
  for (const std::string& text : texts) {
    const auto mac = parseMac(text);
    if (!mac) {
      return usage("--mac: '" + text + "' is no " + std::string(kMacForm));
    }
    // The parsed addresses are compared, not the texts, so one MAC written once with '-' and once
    // with ':' still counts as named twice.
    if (std::find(settings.macs.begin(), settings.macs.end(), *mac) != settings.macs.end()) {
      return usage("--mac: " + hyphenatedHex(*mac) + " is named twice");
    }
    settings.macs.push_back(*mac);
  }
  if (oneTarget) {
    if (settings.macs.size() > 1) {
      // A safety rule of its own: these commands must reach exactly one.
      return Problem{ExitStatus::kRefused,
                     std::string(word) + " works on one receiver only: name one --mac", true};
    }
    if (settings.macs.empty()) {
      return usage(std::string(word) + " needs --mac MAC");
    }
    return std::nullopt;
  }
  // --all already covers every receiver heard, so a list beside it would leave open which of the
  // two was meant. --mac and --mac-file may stand together.
  if (settings.all && !settings.macs.empty()) {
    return usage(std::string(word) + " takes --mac or --all, not both");
  }
  // An empty name is refused here, before anything tries to open it. With a file named,
  // settings.macs may still be empty on return: the demand for at least one target further down is
  // not reached.
  if (raw.macFile) {
    if (raw.macFile->empty()) {
      return usage("--mac-file needs a file name, or '-' for standard input");
    }
    if (settings.all) {
      return usage(std::string(word) + " takes --mac-file or --all, not both");
    }
    settings.macFile = raw.macFile;
    return std::nullopt;  // the file's MACs are read and checked by the program
  }
  if (!settings.all && settings.macs.empty()) {
    return usage(std::string(word) + " needs --mac MAC[,MAC...] or --all");
  }
  return std::nullopt;
}

// ip's ADDRESS and mac's NEW-MAC, after their one target: `parsed` is the
// positional as read strictly (nothing when it is not of `form`), and a
// well-formed value is refused for safety where `refusalOf` says so.
template <typename Identity, typename Refusal>
std::optional<Problem> checkNewIdentity(const RawValues& raw, Settings& settings,
                                        const std::optional<Identity>& parsed,
                                        std::string_view form,
                                        Refusal (*refusalOf)(const Identity&), Identity& into) {
  // The target comes first, so a command line with both a bad --mac and a bad new identity reports
  // the --mac. `into` is written only once all the checks have passed.
  if (auto problem = checkTargets(raw, settings, true)) {
    return problem;
  }
  const std::string word(commandWord(settings.command));
  if (!parsed) {
    return usage(word + ": '" + raw.positional + "' is no " + std::string(form));
  }
  if (const Refusal refusal = refusalOf(*parsed); refusal != Refusal::kNone) {
    // The form was right, so pointing to --help would not aid the user; the false leaves that part
    // off the line.
    return Problem{ExitStatus::kRefused, word + ": " + describeRefusal(*parsed, refusal), false};
  }
  into = *parsed;
  return std::nullopt;
}

// The options that several commands share.
std::optional<Problem> checkCommonValues(const RawValues& raw, Settings& settings) {
  // Each block passes over an option that was not given. That also covers commands that lack the
  // option, since their raw value stays empty.
  if (raw.listen) {
    const auto ms = parseSeconds(*raw.listen, kShortestListenMs, kLongestListenMs);
    if (!ms) {
      return usage("--listen: '" + *raw.listen + "' is not a number of seconds from 0.5 to 60");
    }
    settings.listenMs = *ms;
    const Command command = settings.command;
    // The general range is checked first, then the higher floor of these two commands. "--listen
    // 5" is 5000 ms: status takes it, while ip and mac refuse it with the reason. "--listen 70"
    // gets the general message from any command that takes the option.
    if ((command == Command::kIp || command == Command::kMac) &&
        settings.listenMs < kShortestIdentityListenMs) {
      return usage("--listen: " + std::string(commandWord(command)) +
                   " listens for at least 10 s, the longest a receiver may go without a report");
    }
  }
  if (raw.timeout) {
    const auto ms = parseSeconds(*raw.timeout, kShortestTimeoutMs, kLongestTimeoutMs);
    if (!ms) {
      return usage("--timeout: '" + *raw.timeout + "' is not a number of seconds from 1 to 60");
    }
    settings.timeoutMs = *ms;
  }
  if (raw.retries) {
    const std::string& text = *raw.retries;
    // One digit is compared as a character, so "05", "10" and an empty text are refused without
    // any conversion. This way of reading holds only while kMostRetries is at most 9.
    if (text.size() != 1 || text[0] < '0' || text[0] > '0' + kMostRetries) {
      return usage("--retries: '" + text + "' is not a number from 0 to 5");
    }
    settings.retries = text[0] - '0';
  }
  if (raw.logPath) {
    if (raw.logPath->empty()) {
      return usage("--log needs a file name");
    }
    settings.logPath = raw.logPath;
  }
  // A version that no receiver could report would make every target fail after its upload, so it
  // is refused before anything is sent.
  if (raw.expectVersion) {
    if (raw.expectVersion->empty() || raw.expectVersion->size() > kLongestVersion) {
      return usage("--expect-version: a receiver reports a version of 1 to " +
                   std::to_string(kLongestVersion) + " characters");
    }
    settings.expectVersion = raw.expectVersion;
  }
  return std::nullopt;
}

// The names accepted here are also written in the help text and in the error message; a new style
// must be added in all three places.
std::optional<Problem> checkProgress(const RawValues& raw, Settings& settings) {
  if (!raw.progress) {
    return std::nullopt;
  }
  constexpr std::array<std::pair<std::string_view, ProgressStyle>, 5> kStyles{{
      {"auto", ProgressStyle::kAuto},
      {"bar", ProgressStyle::kBar},
      {"lines", ProgressStyle::kLines},
      {"json", ProgressStyle::kJson},
      {"none", ProgressStyle::kNone},
  }};
  const auto* style = std::find_if(kStyles.begin(), kStyles.end(), [&raw](const auto& entry) {
    return entry.first == *raw.progress;
  });
  if (style == kStyles.end()) {
    return usage("--progress: '" + *raw.progress + "' is not auto, bar, lines, json or none");
  }
  // settings.json was set by CLI11 during the parse, so the order of --json and --progress on the
  // command line does not matter.
  if (style->second == ProgressStyle::kJson && !settings.json) {
    return usage(
        "--progress json needs --json: its objects go among the JSON Lines on standard "
        "output");
  }
  settings.progress = style->second;
  return std::nullopt;
}

// --csv and --json each claim standard output for their own format, so the pair is refused even
// when no --sort is given. --sort may be joined with either.
std::optional<Problem> checkListing(const RawValues& raw, Settings& settings) {
  if (settings.csv && settings.json) {
    return usage("--csv and --json: one or the other");
  }
  if (!raw.sort) {
    return std::nullopt;
  }
  constexpr std::array<std::pair<std::string_view, ReceiverOrder>, 4> kOrders{{
      {"mac", ReceiverOrder::kMac},
      {"address", ReceiverOrder::kAddress},
      {"version", ReceiverOrder::kVersion},
      {"heard", ReceiverOrder::kHeard},
  }};
  const auto* order = std::find_if(kOrders.begin(), kOrders.end(),
                                   [&raw](const auto& entry) { return entry.first == *raw.sort; });
  if (order == kOrders.end()) {
    return usage("--sort: '" + *raw.sort + "' is not mac, address, version or heard");
  }
  settings.order = order->second;
  return std::nullopt;
}

std::optional<Problem> checkParallel(const RawValues& raw, Settings& settings) {
  if (!raw.parallel) {
    return std::nullopt;
  }
  const std::string& text = *raw.parallel;
  // "all" is stored as a marker value and returns before the range check, which is meant for
  // numbers.
  if (text == "all") {
    settings.parallel = kParallelAll;
    return std::nullopt;
  }
  // No leading zero, so that a number reads one way only.
  const bool digits =
      !text.empty() && text.size() <= 3 && text[0] != '0' &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // At most three digits reach stoi, so it can neither throw nor overflow. A text that is not a
  // plain number becomes 0 and fails the lower bound: "08" and "0" both start with a zero and end
  // up there.
  const int width = digits ? std::stoi(text) : 0;
  if (width < 1 || width > kMostParallel) {
    return usage("--parallel: '" + text + "' is not a number from 1 to " +
                 std::to_string(kMostParallel) + ", nor all");
  }
  settings.parallel = width;
  return std::nullopt;
}

// --canary and --max-failures: a count of targets, 1 to 9999.
std::optional<Problem> checkGuards(const RawValues& raw, Settings& settings) {
  // Returns nothing for a text that is no count, so 0 and failure are one case. Unlike --parallel
  // it takes leading zeros: "0005" is 5, while "10000" has five characters and is refused.
  const auto count = [](const std::string& text) -> std::optional<int> {
    const bool digits =
        !text.empty() && text.size() <= 4 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const int value = digits ? std::stoi(text) : 0;
    return value >= 1 ? std::optional(value) : std::nullopt;
  };
  if (raw.canary) {
    const auto value = count(*raw.canary);
    if (!value) {
      return usage("--canary: '" + *raw.canary + "' is not a number from 1 to 9999");
    }
    settings.canary = *value;
  }
  if (raw.maxFailures) {
    // settings.maxFailures is itself an optional, so the result goes straight in and its emptiness
    // is tested as the error. Without the option it stays as it was.
    settings.maxFailures = count(*raw.maxFailures);
    if (!settings.maxFailures) {
      return usage("--max-failures: '" + *raw.maxFailures + "' is not a number from 1 to 9999");
    }
  }
  return std::nullopt;
}

// serve's --http ADDRESS:PORT.
std::optional<Problem> checkHttp(const RawValues& raw, Settings& settings) {
  if (!raw.http) {
    return std::nullopt;
  }
  const std::string& text = *raw.http;
  const std::size_t colon = text.rfind(':');
  const auto address = colon == std::string::npos ? std::nullopt : parseIpv4(text.substr(0, colon));
  const std::string port = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  // The order of the tests matters: stoul runs only on one to five digits, so it cannot throw.
  // "99999" gets that far and is then refused by the range. Port 0 passes and asks for a free
  // port.
  const bool portGood =
      !port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      std::stoul(port) <= 65535;
  if (!address || !portGood) {
    return usage("--http: '" + text + "' is not ADDRESS:PORT, an IPv4 address and a port from 0 " +
                 "to 65535");
  }
  if (*address == Ipv4Address{}) {
    // The page checks each request's Host against the address served: it
    // must be the one the browser is given.
    return usage(
        "--http: 0.0.0.0 is no address of this PC that a browser can be given; name "
        "one");
  }
  settings.httpAddress = *address;
  settings.httpPort = static_cast<std::uint16_t>(std::stoul(port));
  return std::nullopt;
}

// The targets and the positional argument, by command.
std::optional<Problem> checkCommandValues(const RawValues& raw, Settings& settings) {
  // Every case returns, so nothing falls through to the next command; the return after the switch
  // serves a value outside the enumeration.
  switch (settings.command) {
    case Command::kList:
      return checkListing(raw, settings);
    case Command::kDoctor:
      return std::nullopt;
    case Command::kServe:
      return checkHttp(raw, settings);
    case Command::kStatus:
      if (auto problem = checkListing(raw, settings)) {
        return problem;
      }
      return checkTargets(raw, settings, false);
    case Command::kErase:
    case Command::kEraseConfig:
    case Command::kRun:
      return checkTargets(raw, settings, false);
    case Command::kLoad:
      // The path is stored as typed. Whether the file exists or is an image is not examined here.
      settings.image = raw.positional;
      if (auto problem = checkParallel(raw, settings)) {
        return problem;
      }
      if (auto problem = checkGuards(raw, settings)) {
        return problem;
      }
      // settings.expectVersion is filled by checkCommonValues, which therefore has to run before
      // this function.
      if (settings.skipCurrent && !settings.expectVersion) {
        return usage("--skip-current needs --expect-version TEXT, the version that is current");
      }
      if (auto problem = checkProgress(raw, settings)) {
        return problem;
      }
      return checkTargets(raw, settings, false);
    case Command::kIp:
      // The address is parsed before checkNewIdentity is entered, but a failed parse is reported
      // only after the target has been found good.
      return checkNewIdentity(raw, settings, parseIpv4(raw.positional), kIpv4Form, refusalOfAddress,
                              settings.newAddress);
    case Command::kMac:
      return checkNewIdentity(raw, settings, parseMac(raw.positional), kMacForm, refusalOfMac,
                              settings.newMac);
  }
  return std::nullopt;
}

// Common values first: the checks by command rely on what they store, such as the expected
// version.
std::optional<Problem> checkValues(const RawValues& raw, Settings& settings) {
  if (auto problem = checkCommonValues(raw, settings)) {
    return problem;
  }
  return checkCommandValues(raw, settings);
}

// " (did you mean list?)" after a word not known, when one is near it.
std::string guess(std::string_view typed, std::span<const std::string> words) {
  // An empty text when no word is near, so callers can append the result without a test.
  const auto nearest = nearestWord(typed, words);
  return nearest ? " (did you mean " + *nearest + "?)" : std::string();
}

// An option as named on the command line, without a value joined by '='.
std::string nameOf(std::string_view argument) {
  // "--listen=5" gives "--listen". Without '=' find returns npos, and substr then takes the whole
  // argument.
  return std::string(argument.substr(0, argument.find('=')));
}

bool isOptionName(std::string_view argument) {
  // A lone "-" is not an option but a value, as in "--mac-file -". "--" would count as one, so
  // causeOf handles it before it asks here.
  return argument.size() > 1 && argument[0] == '-';
}

// Every name of `app`'s options, "--help" among them, in the order added.
std::vector<std::string> optionNames(const CLI::App& app) {
  std::vector<std::string> names;
  // A positional has neither long nor short names and so adds nothing to the list.
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      names.push_back("--" + name);
    }
    for (const std::string& name : option->get_snames()) {
      names.push_back("-" + name);
    }
  }
  return names;
}

// The name of `app`'s positional argument (IMAGE, ADDRESS or NEW-MAC), of
// which a command has one at most.
std::optional<std::string> positionalOf(const CLI::App& app) {
  for (const CLI::Option* option : app.get_options()) {
    // An option with a positional name and no dashed name as well, which is how IMAGE, ADDRESS and
    // NEW-MAC are added.
    if (option->get_positional() && !option->nonpositional()) {
      return option->get_name();
    }
  }
  return std::nullopt;
}

// A command's usage error in words of its own where CLI11's would read
// backwards (it is handed the arguments last first) or name no command:
// the first argument, in the order typed, that the command has no place
// for. Other errors keep CLI11's text, which names the option.
std::string causeOf(const CLI::ParseError& error, std::span<const std::string> arguments,
                    const std::pair<Command, CLI::App*>& entry) {
  const std::string word(commandWord(entry.first));
  const CLI::App& sub = *entry.second;
  const std::vector<std::string> names = optionNames(sub);
  const std::optional<std::string> positional = positionalOf(sub);
  const std::size_t positionals = positional ? 1 : 0;
  // The walk starts behind the command's word. If the word is not found, the loop does not run and
  // CLI11's own text is used.
  const auto command = std::find(arguments.begin(), arguments.end(), word);
  std::size_t seen = 0;
  // After "--" each argument counts as positional, even when it starts with a dash.
  bool onlyPositionals = false;
  for (auto argument = command == arguments.end() ? command : command + 1;
       argument != arguments.end(); ++argument) {
    if (!onlyPositionals && *argument == "--") {
      onlyPositionals = true;
      continue;
    }
    if (!onlyPositionals && isOptionName(*argument)) {
      const std::string name = nameOf(*argument);
      // Only a name that stands in full in `names` is looked up; anything else is reported as
      // unknown, with the nearest name if there is one.
      const CLI::Option* option = std::find(names.begin(), names.end(), name) == names.end()
                                      ? nullptr
                                      : sub.get_option_no_throw(name);
      if (option == nullptr) {
        std::string cause = "unknown option " + name;
        cause += " for " + word;
        cause += guess(name, names);
        return cause;
      }
      // A value in an argument of its own must be stepped over, or it would be counted as a
      // positional. In "--listen 5" the name is as long as the argument, so "5" is skipped; in
      // "--listen=5" it is 8 characters against 10, so nothing is. The last test keeps the
      // iterator from passing the end when the value is missing.
      if (option->get_expected_min() > 0 && name.size() == argument->size() &&
          argument + 1 != arguments.end()) {
        ++argument;  // its value
      }
      continue;
    }
    // "load a.bin b.bin" stops at the second file, as seen is then 2 and load has one positional.
    // "status x" stops at once, as status has none.
    if (++seen > positionals) {
      std::string cause = "'" + *argument + "' was not expected: " + word;
      cause += positional ? " takes one " + *positional : " takes no argument but its options";
      return cause;
    }
  }
  // Every argument had a place, so the error is of another kind, such as a value or a required
  // argument left out.
  return error.what();
}

// Builds the error line, "ktu-fleet: CAUSE; see 'ktu-fleet load --help'". An empty helpOf leaves
// out the part from the semicolon on. The text has no newline at its end.
ParsedCommandLine failure(ExitStatus status, const std::string& cause, std::string_view helpOf) {
  ParsedCommandLine parsed;
  parsed.kind = ParsedCommandLine::Kind::kError;
  parsed.status = status;
  parsed.text = "ktu-fleet: " + cause;
  // One line, whatever the library's text holds.
  std::replace(parsed.text.begin(), parsed.text.end(), '\n', ' ');
  if (!helpOf.empty()) {
    parsed.text += "; see '" + std::string(helpOf) + " --help'";
  }
  return parsed;
}

}  // namespace

std::optional<std::string> nearestWord(std::string_view typed, std::span<const std::string> words) {
  // The optimal string alignment distance: the slips of one letter each,
  // and a swap of two neighbours as one.
  const auto distance = [typed](std::string_view word) {
    // d[i][j] is the number of slips between the first i letters typed and the first j of the
    // word, so the last cell is the answer. The first row and column stand for an empty text,
    // where every letter of the other is a slip.
    std::vector<std::vector<std::size_t>> d(typed.size() + 1,
                                            std::vector<std::size_t>(word.size() + 1));
    for (std::size_t i = 0; i <= typed.size(); ++i) {
      d[i][0] = i;
    }
    for (std::size_t j = 0; j <= word.size(); ++j) {
      d[0][j] = j;
    }
    for (std::size_t i = 1; i <= typed.size(); ++i) {
      for (std::size_t j = 1; j <= word.size(); ++j) {
        const std::size_t changed = typed[i - 1] == word[j - 1] ? 0 : 1;
        // The cheapest of a letter too many, a letter left out, and a letter changed; the last
        // costs nothing when the two letters agree.
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
        // Two neighbours swapped count once. For "lsit" and "list" the cell at 3, 3 takes d[1][1]
        // + 1 = 1 where two changes would give 2, and the matching "t" keeps the total at 1. The
        // tests of i and j come first because the indexes reach two back.
        if (i > 1 && j > 1 && typed[i - 1] == word[j - 2] && typed[i - 2] == word[j - 1]) {
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
      }
    }
    return d[typed.size()][word.size()];
  };
  // One slip in a word of up to four letters, two in a longer one: "x" is
  // no slip for "ip".
  const std::size_t mostSlips = std::min<std::size_t>(2, (typed.size() + 1) / 3);
  std::optional<std::string> nearest;
  // Starting one above the allowance lets a single comparison do both jobs: a word must be within
  // the allowance and nearer than the best so far. Among equally near words the first one stays.
  std::size_t nearestDistance = mostSlips + 1;
  for (const std::string& word : words) {
    const std::size_t slips = distance(word);
    // No slips means the word was typed correctly, so its spelling was not the trouble and it is
    // not offered.
    if (slips > 0 && slips < nearestDistance) {
      nearest = word;
      nearestDistance = slips;
    }
  }
  return nearest;
}

std::optional<std::int32_t> parseSeconds(std::string_view text, std::int32_t lowestMs,
                                         std::int32_t highestMs) {
  // Reads the number with integers alone, so no rounding can move a value across a limit. "2.25"
  // splits into "2" and "25"; without a point the whole text is the whole part.
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  const auto allDigits = [](std::string_view digits) {
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Digits are required on both sides of a point: "", ".5", "5." and "." are refused, and so are
  // signs, blanks and exponents. A second point ends up in the fraction and fails there as no
  // digit.
  if (whole.empty() || !allDigits(whole) || !allDigits(fraction) ||
      (point != std::string_view::npos && fraction.empty())) {
    return std::nullopt;
  }
  // Beyond this many whole seconds every value is out of range anyway.
  constexpr std::size_t kLongestWhole = 6;
  // Leading zeros do not count towards the length, so "0000000010" is 10. A text of zeros alone
  // has no first non-zero digit and goes on as 0, to be judged by the range. The limit also keeps
  // the sum below from overflowing.
  const std::size_t firstNonZero = whole.find_first_not_of('0');
  if (firstNonZero != std::string_view::npos && whole.size() - firstNonZero > kLongestWhole) {
    return std::nullopt;
  }
  std::int64_t ms = 0;
  for (const char c : whole) {
    ms = ms * 10 + (c - '0');
  }
  ms *= 1000;
  // The worth in milliseconds of the next decimal: 100, 10, 1, then 0. For "2.25" the sum goes
  // 2000, 2200, 2250. Decimals after the third are dropped, and cutOff remembers whether one of
  // them was not zero.
  std::int64_t scale = 100;
  bool cutOff = false;
  for (const char c : fraction) {
    if (scale > 0) {
      ms += (c - '0') * scale;
      scale /= 10;
    } else if (c != '0') {
      cutOff = true;
    }
  }
  // A dropped remainder matters only at the upper limit: "60.0001" comes to 60000 ms but is more
  // than 60 seconds, so it is refused, while "60.0000" passes. At the lower limit cutting off does
  // no harm: "0.4999" becomes 499 and is below 500 either way.
  if (ms < lowestMs || ms > highestMs || (ms == highestMs && cutOff)) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(ms);
}

ParsedCommandLine parseCommandLine(std::span<const std::string> arguments,
                                   std::string_view version) {
  // Must outlive everything below, since the parser, the raw values and the command entries all
  // live in it.
  const std::unique_ptr<Built> built = build(version);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  std::string_view helpOf = "ktu-fleet";
  // The command CLI11 reached, or null. It counts as parsed as soon as CLI11 enters it, so the
  // command is found even when its own arguments then failed.
  const auto selected = [&built]() -> const std::pair<Command, CLI::App*>* {
    for (const auto& entry : built->commands) {
      if (entry.second->parsed()) {
        return &entry;
      }
    }
    return nullptr;
  };
  try {
    built->app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    ParsedCommandLine parsed;
    parsed.kind = ParsedCommandLine::Kind::kShow;
    parsed.status = ExitStatus::kSuccess;
    // help() hands on to the command that was reached, so "load --help" shows the help of load and
    // a bare "--help" that of the program.
    parsed.text = built->app.help();
    return parsed;
  } catch (const CLI::CallForVersion& shown) {
    ParsedCommandLine parsed;
    parsed.kind = ParsedCommandLine::Kind::kShow;
    parsed.status = ExitStatus::kSuccess;
    parsed.text = std::string(shown.what()) + "\n";
    return parsed;
  } catch (const CLI::ParseError& error) {
    const auto* entry = selected();
    if (entry == nullptr) {
      // CLI11's text would speak of a "subcommand".
      const auto word = std::find_if(
          arguments.begin(), arguments.end(),
          [](const std::string& argument) { return argument.empty() || argument[0] != '-'; });
      if (word != arguments.end()) {
        std::vector<std::string> words;
        for (const auto& [command, sub] : built->commands) {
          words.emplace_back(commandWord(command));
        }
        return failure(ExitStatus::kUsage, "'" + *word + "' is no command" + guess(*word, words),
                       helpOf);
      }
      // Only options were typed. The first is shown whole, but its name alone is compared, so that
      // a joined value does not spoil the guess.
      if (!arguments.empty()) {
        return failure(ExitStatus::kUsage,
                       "unknown option " + arguments.front() +
                           guess(nameOf(arguments.front()), optionNames(built->app)),
                       helpOf);
      }
      return failure(ExitStatus::kUsage, "no command given", helpOf);
    }
    const std::string help = "ktu-fleet " + std::string(commandWord(entry->first));
    return failure(ExitStatus::kUsage, causeOf(error, arguments, *entry), help);
  }
  const auto* entry = selected();
  // entry is read without a test from here on, so a null one must end here.
  if (entry == nullptr) {
    return failure(ExitStatus::kUsage, "no command given", helpOf);
  }
  // Must come before checkValues, which picks its checks and the words of its messages by the
  // command.
  built->settings.command = entry->first;
  const std::string help = "ktu-fleet " + std::string(commandWord(entry->first));
  if (const auto problem = checkValues(built->raw, built->settings)) {
    return failure(problem->status, problem->cause, problem->wrongUsage ? help : "");
  }
  ParsedCommandLine parsed;
  parsed.kind = ParsedCommandLine::Kind::kRun;
  parsed.status = ExitStatus::kSuccess;
  // A copy, since built and the settings in it are gone once this returns.
  parsed.settings = built->settings;
  return parsed;
}

}  // namespace ktu::fleet

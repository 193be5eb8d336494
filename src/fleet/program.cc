#include "fleet/program.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fleet/addresses.h"
#include "fleet/audit-log.h"
#include "fleet/command-line.h"
#include "fleet/image.h"
#include "fleet/mac-file.h"
#include "fleet/outcome.h"
#include "fleet/reply-deadline.h"
#include "fleet/sightings.h"
#include "fleet/text-output.h"
#include "fleet/tracing-endpoint.h"
#include "receiver/protocol.h"

namespace ktu::fleet {
namespace {

int stop(std::ostream& err, ExitStatus status, const std::string& cause) {
  err << "ktu-fleet: " << cause << "\n" << std::flush;
  return exitCode(status);
}

// What is checked before the network is touched.
struct Prepared {
  std::unique_ptr<AuditLog> log;    // null without --log
  std::vector<std::uint8_t> image;  // load only: the whole image
  UploadPlan plan;                  // load only
};

// One target named (or, with --all, heard), and what it was found to be.
struct Target {
  MacAddress mac{};
  const Sighting* sighting = nullptr;  // null: not heard
  std::optional<Refusal> refusal;
};

class Run {
 public:
  Run(const Settings& settings, Prepared& prepared, FleetContext& context, Endpoint& endpoint)
      : settings_(settings),
        prepared_(prepared),
        context_(context),
        endpoint_(endpoint),
        text_(settings.json ? context.err : context.out),
        heard_(context.interfaces ? context.interfaces() : std::vector<HostInterface>{}) {}

  int list();
  int status();
  int work();

 private:
  void listen(bool untilEveryNamedIsHeard);
  std::vector<Target> resolveTargets();
  [[nodiscard]] std::string note(const Sighting& sighting) const;
  void showReceiver(const ReceiverRecord& receiver, std::string_view note);
  bool confirm(std::vector<Target>& targets);
  TargetResult workOn(const Sighting& sighting, SessionGenerator& sessions);
  // Shows, logs and counts one target's end. Returns false when the log
  // could not be written: then no further target is worked.
  bool report(const TargetResult& result, bool dryRun, bool skipped = false);
  [[nodiscard]] bool isCurrent(const Target& target) const;
  void summarize(std::size_t ok, std::size_t failed);
  int finish();

  const Settings& settings_;
  Prepared& prepared_;
  FleetContext& context_;
  Endpoint& endpoint_;
  std::ostream& text_;
  Sightings heard_;
  std::vector<TargetEnd> ends_;
  std::size_t ok_ = 0;
  std::size_t failed_ = 0;
  std::size_t changed_ = 0;
};

void Run::summarize(std::size_t ok, std::size_t failed) {
  if (settings_.json) {
    context_.out << summaryLine(ok, failed, changed_) << std::flush;
  }
}

// --skip-current: the report heard already shows the version wanted.
bool Run::isCurrent(const Target& target) const {
  return settings_.skipCurrent && settings_.expectVersion && target.sighting != nullptr &&
         target.sighting->record.applicationVersion == *settings_.expectVersion;
}

std::string Run::note(const Sighting& sighting) const {
  std::string note;
  const auto add = [&note](const std::string& part) { note += (note.empty() ? "" : "; ") + part; };
  for (const Ipv4Address& other : sighting.otherSources) {
    add("ambiguous: also heard from " + dottedDecimal(other));
  }
  if (!sighting.hasAddress()) {
    add("no address");
  } else {
    // Two receivers on one address: a unicast reaches one of them only.
    for (const Sighting& other : heard_.all()) {
      if (other.record.mac != sighting.record.mac && other.heardFrom(sighting.record.address)) {
        add("shares its address with " + hyphenatedHex(other.record.mac));
      }
    }
  }
  if (!sighting.reachable) {
    add("cannot answer: no IPv4 address on " + sighting.record.interfaceName);
  }
  return note;
}

void Run::showReceiver(const ReceiverRecord& receiver, std::string_view note) {
  if (settings_.json) {
    context_.out << receiverLine(receiver) << std::flush;
  }
  text_ << receiverRow(receiver, note) << std::flush;
}

void Run::listen(bool untilEveryNamedIsHeard) {
  // Heard twice, not once: a second receiver with the same MAC, reporting
  // as often, has then been heard too, and is refused as ambiguous instead
  // of taking the other's upload.
  const auto everyNamedHeard = [&] {
    return std::all_of(settings_.macs.begin(), settings_.macs.end(), [&](const MacAddress& mac) {
      const Sighting* sighting = heard_.find(mac);
      return sighting != nullptr && sighting->reports >= 2;
    });
  };
  const ListenEnd end = listenForReports(
      endpoint_, std::chrono::milliseconds(settings_.listenMs), heard_,
      [&](const Sighting& sighting, SightingChange change, const Datagram& report) {
        if (settings_.command == Command::kList) {
          // Each receiver when first heard; a MAC heard from a second
          // source again, with that source, as the ambiguity it is.
          if (change == SightingChange::kFirstHeard) {
            showReceiver(sighting.record, note(sighting));
          } else if (change == SightingChange::kNewSource) {
            ReceiverRecord again = sighting.record;
            again.address = parseIpv4(report.peerAddress).value_or(Ipv4Address{});
            showReceiver(again,
                         "ambiguous: also heard from " + dottedDecimal(sighting.record.address));
          }
        }
        return untilEveryNamedIsHeard && !settings_.all && everyNamedHeard();
      });
  if (end.socketError != 0) {
    context_.err << "ktu-fleet: listening stopped: receive error " << end.socketError << "\n";
  }
}

int Run::list() {
  text_ << receiverHeader() << std::flush;
  listen(false);
  const std::size_t heard = heard_.all().size();
  text_ << heard << (heard == 1 ? " receiver" : " receivers") << " heard\n" << std::flush;
  summarize(heard, 0);
  const ExitStatus status = listExitStatus(heard);
  if (status != ExitStatus::kSuccess) {
    return stop(context_.err, status, "no receiver heard");
  }
  return exitCode(status);
}

std::vector<Target> Run::resolveTargets() {
  std::vector<Target> targets;
  if (settings_.all) {
    for (const Sighting& sighting : heard_.all()) {
      targets.push_back({sighting.record.mac, &sighting, std::nullopt});
    }
  } else {
    for (const MacAddress& mac : settings_.macs) {
      targets.push_back({mac, heard_.find(mac), std::nullopt});
    }
  }
  for (Target& target : targets) {
    target.refusal = refusalOfTarget(settings_.command, target.sighting, settings_, heard_);
  }
  return targets;
}

int Run::status() {
  listen(true);
  const std::vector<Target> targets = resolveTargets();
  if (targets.empty()) {
    summarize(0, 0);
    return stop(context_.err, ExitStatus::kNotHeard, "no receiver heard");
  }
  text_ << receiverHeader();
  for (const Target& target : targets) {
    if (target.sighting != nullptr) {
      showReceiver(target.sighting->record, note(*target.sighting));
    }
    if (target.refusal) {
      context_.err << "ktu-fleet: " << hyphenatedHex(target.mac) << ": " << target.refusal->error
                   << "\n";
      ends_.push_back(target.refusal->end);
      ++failed_;
    } else {
      ends_.push_back(TargetEnd::kSucceeded);
      ++ok_;
    }
  }
  context_.err << std::flush;
  summarize(ok_, failed_);
  return exitCode(exitStatusFor(ends_));
}

bool Run::confirm(std::vector<Target>& targets) {
  std::vector<ConfirmedChange> changes;
  for (const Target& target : targets) {
    if (target.refusal) {
      continue;
    }
    const ReceiverRecord& receiver = target.sighting->record;
    ConfirmedChange change{receiver.mac, receiver.address, {}, {}};
    switch (settings_.command) {
      case Command::kErase:
        change.before =
            receiver.applicationVersion.empty() ? "not installed" : receiver.applicationVersion;
        change.after = "erased";
        break;
      case Command::kEraseConfig:
        change.before = "configuration";
        change.after = "erased";
        break;
      case Command::kIp:
        change.before = dottedDecimal(receiver.address);
        change.after = dottedDecimal(settings_.newAddress);
        break;
      default:
        change.before = hyphenatedHex(receiver.mac);
        change.after = hyphenatedHex(settings_.newMac);
        break;
    }
    changes.push_back(std::move(change));
  }
  if (changes.empty()) {
    return true;  // nothing would change: each target is refused already
  }
  std::string why;
  switch (confirmationFor(settings_.command, settings_.dryRun, settings_.yes,
                          context_.inputIsTerminal)) {
    case Confirmation::kNotNeeded:
      return true;
    case Confirmation::kRefuse:
      why = "not confirmed: standard input is no terminal; give --yes";
      break;
    case Confirmation::kAsk: {
      context_.err << confirmationQuestion(settings_.command, changes) << std::flush;
      std::string answer;
      std::getline(context_.in, answer);
      if (isYes(answer)) {
        return true;
      }
      why = "not confirmed";
      break;
    }
  }
  for (Target& target : targets) {
    if (!target.refusal) {
      target.refusal = Refusal{TargetEnd::kRefused, why};
    }
  }
  context_.err << "ktu-fleet: " << commandWord(settings_.command) << ": " << why
               << "; nothing sent\n"
               << std::flush;
  return false;
}

TargetResult Run::workOn(const Sighting& sighting, SessionGenerator& sessions) {
  Work work{endpoint_,
            settings_,
            heard_,
            context_.err,
            context_.errorIsTerminal,
            context_.forgetNeighbour};
  switch (settings_.command) {
    case Command::kLoad:
      return loadTarget(work, sighting, prepared_.image, prepared_.plan, sessions);
    case Command::kIp:
      return ipTarget(work, sighting);
    case Command::kMac:
      return macTarget(work, sighting);
    default:
      return requestTarget(work, sighting);
  }
}

bool Run::report(const TargetResult& result, bool dryRun, bool skipped) {
  ends_.push_back(result.end);
  if (result.record.error && !result.record.ok) {
    context_.err << "ktu-fleet: " << hyphenatedHex(result.record.mac) << ": "
                 << printable(*result.record.error) << "\n"
                 << std::flush;
  }
  ++(result.record.ok ? ok_ : failed_);
  changed_ += result.record.changed ? 1 : 0;
  if (settings_.json) {
    context_.out << targetLine(result.record) << std::flush;
  }
  if (skipped) {
    text_ << hyphenatedHex(result.record.mac) << " "
          << dottedDecimal(result.record.address.value_or(Ipv4Address{})) << " "
          << commandWord(result.record.operation) << ": reports "
          << printable(result.record.applicationBefore.value_or("")) << " already, nothing sent\n"
          << std::flush;
  } else if (dryRun) {
    text_ << hyphenatedHex(result.record.mac) << " "
          << dottedDecimal(result.record.address.value_or(Ipv4Address{})) << " "
          << commandWord(result.record.operation) << ": dry run, nothing sent\n"
          << std::flush;
  } else {
    text_ << targetText(result.record) << std::flush;
  }
  // A dry run sent nothing, nor did a skip, and the log records what was sent.
  if (prepared_.log && !dryRun && !skipped) {
    const std::string error =
        prepared_.log->record(result.record, std::chrono::system_clock::now());
    if (!error.empty()) {
      context_.err << "ktu-fleet: " << error << "; no further receiver is worked\n" << std::flush;
      return false;
    }
  }
  return true;
}

int Run::work() {
  // ip and mac check the new identity against every other receiver, and ip
  // checks them all again afterwards: they listen for the whole window.
  const bool identity = settings_.command == Command::kIp || settings_.command == Command::kMac;
  listen(!identity);
  std::vector<Target> targets = resolveTargets();
  if (targets.empty()) {
    return stop(context_.err, ExitStatus::kNotHeard, "no receiver heard; nothing sent");
  }
  confirm(targets);

  SessionGenerator sessions(static_cast<std::uint32_t>(std::time(nullptr)));
  for (const Target& target : targets) {
    TargetResult result;
    const bool skipped = !target.refusal && isCurrent(target);
    if (skipped) {
      // Nothing to do: counted as done, and nothing changed.
      result.record = recordOf(settings_.command, target.mac, target.sighting);
      result.record.ok = true;
      result.record.image =
          ImageRecord{prepared_.plan.name, prepared_.plan.bytes, prepared_.plan.sha256};
      result.record.applicationBefore = *settings_.expectVersion;
      result.record.applicationAfter = *settings_.expectVersion;
      result.end = TargetEnd::kSucceeded;
    } else if (target.refusal) {
      result.record = recordOf(settings_.command, target.mac, target.sighting);
      result.record.error = target.refusal->error;
      result.end = target.refusal->end;
      if (settings_.command == Command::kLoad) {
        result.record.image =
            ImageRecord{prepared_.plan.name, prepared_.plan.bytes, prepared_.plan.sha256};
      }
    } else if (settings_.dryRun) {
      result.record = recordOf(settings_.command, target.mac, target.sighting);
      result.record.ok = true;
      result.end = TargetEnd::kSucceeded;
      if (settings_.command == Command::kLoad) {
        result.record.image =
            ImageRecord{prepared_.plan.name, prepared_.plan.bytes, prepared_.plan.sha256};
        const std::string& version = target.sighting->record.applicationVersion;
        if (!version.empty()) {
          result.record.applicationBefore = version;
        }
      }
    } else {
      result = workOn(*target.sighting, sessions);
    }
    if (!report(result, settings_.dryRun && !target.refusal, skipped)) {
      const int status = finish();
      return status == 0 ? exitCode(ExitStatus::kTargetFailed) : status;
    }
  }
  return finish();
}

int Run::finish() {
  summarize(ok_, failed_);
  text_ << summaryText(ok_, failed_) << std::flush;
  return exitCode(exitStatusFor(ends_));
}

// --mac-file's MACs behind those of --mac; the cause when they cannot be.
std::optional<std::string> addTargetsOfMacFile(Settings& settings, std::istream& standardInput) {
  if (!settings.macFile) {
    return std::nullopt;
  }
  const std::string help =
      "; see 'ktu-fleet " + std::string(commandWord(settings.command)) + " --help'";
  if (const auto problem = addMacFile(*settings.macFile, standardInput, settings.macs)) {
    return problem->cause + (problem->badLine ? help : std::string());
  }
  if (settings.macs.empty()) {
    return "--mac-file " + *settings.macFile + " names no MAC" + help;
  }
  return std::nullopt;
}

}  // namespace

int runFleet(std::span<const std::string> arguments, std::string_view version,
             FleetContext& context) {
  const ParsedCommandLine parsed = parseCommandLine(arguments, version);
  switch (parsed.kind) {
    case ParsedCommandLine::Kind::kShow:
      context.out << parsed.text << std::flush;
      return exitCode(ExitStatus::kSuccess);
    case ParsedCommandLine::Kind::kError:
      context.err << parsed.text << "\n";
      return exitCode(parsed.status);
    case ParsedCommandLine::Kind::kRun:
      break;
  }
  Settings settings = parsed.settings;
  if (const auto cause = addTargetsOfMacFile(settings, context.in)) {
    return stop(context.err, ExitStatus::kUsage, *cause);
  }
  std::ostream& text = settings.json ? context.err : context.out;
  Prepared prepared;

  // The log first, so that a log that cannot be kept stops the program
  // before anything is sent.
  if (settings.logPath) {
    std::string error;
    prepared.log = AuditLog::open(*settings.logPath, error);
    if (!prepared.log) {
      return stop(context.err, ExitStatus::kUsage, error);
    }
  }
  if (settings.command == Command::kLoad) {
    ImageFile image = readImageFile(settings.image);
    if (!image.error.empty()) {
      return stop(context.err, ExitStatus::kUsage, image.error);
    }
    PlannedUpload planned = planUpload(settings.image, image.bytes);
    if (!planned.error.empty()) {
      return stop(context.err, ExitStatus::kUsage, planned.error);
    }
    prepared.image = std::move(image.bytes);
    prepared.plan = std::move(planned.plan);
    text << planText(prepared.plan) << std::flush;
    if (prepared.plan.bytes % BLOCK_SIZE == 0) {
      // Only a block shorter than BLOCK_SIZE tells a receiver that the
      // image has ended; without one it never confirms the download.
      context.err << "ktu-fleet: warning: the image ends in a full block of " << BLOCK_SIZE
                  << " bytes, which a receiver may not take as the last: then it does not confirm "
                     "the download and the target fails\n"
                  << std::flush;
    }
  }

  std::optional<TracingEndpoint> tracing;
  if (settings.trace) {
    tracing.emplace(context.endpoint, context.err);
  }
  ReplyDeadlineEndpoint endpoint(tracing ? static_cast<Endpoint&>(*tracing) : context.endpoint);
  if (const std::int32_t error = endpoint.open(TOOL_PORT, settings.listenMs); error != 0) {
    return stop(
        context.err, ExitStatus::kNoEndpoint,
        "cannot open UDP port " + std::to_string(TOOL_PORT) + " (error " + std::to_string(error) +
            (error == wsa::kAddressInUse ? ": another program holds it" : "") + "); nothing sent");
  }

  Run run(settings, prepared, context, endpoint);
  switch (settings.command) {
    case Command::kList:
      return run.list();
    case Command::kStatus:
      return run.status();
    default:
      return run.work();
  }
}

}  // namespace ktu::fleet

/*
 * Turns a command line into an exit status. Parsing comes first; two commands go to front ends of
 * their own, and for the rest the MAC file, the log and the image are accepted or refused before
 * the port is opened. Received reports then climb a chain of endpoint wrappers, from the watch
 * through optional tracing to the reply deadline, and a campaign runs on top of it, calling back
 * into the output that renders it. Preparation failures return at once, while the campaign's
 * status passes a last check for a requested stop and for unwritten output.
 */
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

#include "fleet/audit-log.h"
#include "fleet/campaign-output.h"
#include "fleet/command-line.h"
#include "fleet/doctor.h"
#include "fleet/image.h"
#include "fleet/mac-file.h"
#include "fleet/outcome.h"
#include "fleet/system.h"
#include "fleet/text-output.h"
#include "fleet/tracing-endpoint.h"
#include "receiver/protocol.h"
#include "records/address-texts.h"
#include "site/campaign.h"
#include "site/reply-deadline.h"
#include "site/report-watch.h"

namespace ktu::fleet {
namespace {

int stop(std::ostream& err, ExitStatus status, const std::string& cause) {
  err << "ktu-fleet: " << printable(cause) << "\n" << std::flush;
  return exitCode(status);
}

// The program's status once the work is done: a stop asked from outside
// ends it as that request says, and output that was not all written is a
// failure, whatever the targets' ends.
int endStatus(FleetContext& context, int status) {
  // Asked before the flush, so a requested stop replaces whatever status the work reached, success
  // or failure.
  if (context.stopRequested) {
    if (const StopRequest request = context.stopRequested(); request != StopRequest::kNone) {
      return exitCodeOf(request);
    }
  }
  // Buffered output may fail only when it is flushed, so the stream is judged after the flush.
  if (!context.out.flush()) {
    context.err << "ktu-fleet: standard output could not be written\n" << std::flush;
    // The larger code wins, so a lost result turns success into a failure without lowering a
    // status that is already higher.
    return std::max(status, exitCode(ExitStatus::kTargetFailed));
  }
  return status;
}

// What is checked before the network is touched.
struct Prepared {
  // Owned here, and handed on as a raw pointer: this struct has to outlive the campaign's output,
  // which it does because runFleet holds it across the whole run.
  std::unique_ptr<AuditLog> log;    // null without --log
  std::vector<std::uint8_t> image;  // load only: the whole image
  UploadPlan plan;                  // load only
};

// What is refused before anything is heard: the cause.
std::optional<std::string> refusalBeforeListening(const Settings& settings,
                                                  const FleetContext& context,
                                                  std::span<const HostInterface> interfaces) {
  const Command command = settings.command;
  // Off a terminal without --yes nothing can confirm.
  if (confirmationFor(command, settings.dryRun, settings.yes, context.inputIsTerminal) ==
      Confirmation::kRefuse) {
    return std::string(commandWord(command)) +
           ": not confirmed: standard input is no terminal; give --yes";
  }
  // Only ip carries a new address to judge against this PC's interfaces; for the other commands
  // the confirmation was the last obstacle.
  if (command != Command::kIp) {
    return std::nullopt;
  }
  const auto refusal = refusalOfNewAddress(settings.newAddress, interfaces);
  if (!refusal) {
    return std::nullopt;
  }
  // The edge case leaves the switch for the message below it. With no default, a compiler that
  // checks enum switches can point out a cause added later.
  switch (refusal->cause) {
    case NewAddressRefusal::Cause::kThisHost:
      return "ip: " + describeRefusal(settings.newAddress, AddressRefusal::kThisHost);
    case NewAddressRefusal::Cause::kSubnetEdge:
      break;
  }
  return "ip: " + dottedDecimal(settings.newAddress) + " is " + describeEdge(refusal->edge) +
         ", a subnet of this PC: a request to it would reach every receiver there";
}

int endOf(Command command, const CampaignResult& result, FleetContext& context,
          CampaignOutput& output);

// The campaign of a command that hears or works receivers, rendered.
int runCampaign(const Settings& settings, Prepared& prepared, FleetContext& context,
                Endpoint& endpoint, Endpoint& socketSide, ReportWatch& reports,
                ProgressReport& progress) {
  std::vector<HostInterface> interfaces =
      context.interfaces ? context.interfaces() : std::vector<HostInterface>{};
  const Command command = settings.command;
  // True for the commands that act on receivers. Doctor and serve would count too, but runFleet
  // has returned before they could get here.
  const bool works = command != Command::kList && command != Command::kStatus;
  if (works) {
    if (const auto refusal = refusalBeforeListening(settings, context, interfaces)) {
      return stop(context.err, ExitStatus::kRefused, *refusal + "; nothing sent");
    }
  }
  const CampaignOptions options = campaignOptionsOf(settings, prepared.image);
  CampaignOutput output(settings, options, context, prepared.log.get(),
                        command == Command::kLoad ? &prepared.plan : nullptr, progress);
  // The interfaces are moved only now, because the refusal check above still reads them. The stop
  // callback holds a reference to `output`, which is declared before the campaign and so is
  // destroyed after it.
  CampaignSite site{endpoint,
                    socketSide,
                    reports,
                    std::move(interfaces),
                    context.forgetNeighbour,
                    context.probeAddress,
                    [&output] { return output.stopAsked(); },
                    [] { return static_cast<std::uint32_t>(std::time(nullptr)); }};
  Campaign campaign(options, std::move(site), output);
  // The campaign needs the output to be built and the output needs the campaign, so this second
  // half of the link is made afterwards, and before run().
  output.watch(campaign);
  if (command == Command::kList && !settings.csv) {
    output.text() << receiverHeader() << std::flush;
  }
  const CampaignResult result = campaign.run();
  const int status = endOf(command, result, context, output);
  // Told after the results and without touching the status: dropped reports are a warning, not a
  // failure.
  if (const std::uint64_t dropped = campaign.droppedReports(); dropped > 0) {
    context.err << "ktu-fleet: warning: reports from more than " << Sightings::kMostKept
                << " receivers: " << dropped << (dropped == 1 ? " report" : " reports")
                << " of receivers heard after those were ignored\n"
                << std::flush;
  }
  return status;
}

// The campaign's end, rendered: the exit status.
int endOf(Command command, const CampaignResult& result, FleetContext& context,
          CampaignOutput& output) {
  switch (command) {
    case Command::kList:
      return output.endList();
    case Command::kStatus:
      // With nobody heard the output is still ended, but its status is discarded in favour of
      // kNotHeard. A list has no such case and keeps the status of endList().
      if (result.targets == 0) {
        output.endStatus();
        return stop(context.err, ExitStatus::kNotHeard, "no receiver heard");
      }
      return output.endStatus();
    case Command::kLoad:
    case Command::kErase:
    case Command::kEraseConfig:
    case Command::kRun:
    case Command::kIp:
    case Command::kMac:
    case Command::kDoctor:
    case Command::kServe:
      break;
  }
  if (result.targets == 0) {
    return stop(context.err, ExitStatus::kNotHeard, "no receiver heard; nothing sent");
  }
  return output.endWork();
}

// --mac-file's MACs behind those of --mac; the cause when they cannot be.
std::optional<std::string> addTargetsOfMacFile(Settings& settings, std::istream& standardInput) {
  if (!settings.macFile) {
    return std::nullopt;
  }
  const std::string help =
      "; see 'ktu-fleet " + std::string(commandWord(settings.command)) + " --help'";
  // The hint at the command's help is added only when a line of the file was bad; other causes
  // stand alone.
  if (const auto problem = addMacFile(*settings.macFile, standardInput, settings.macs)) {
    return problem->cause + (problem->badLine ? help : std::string());
  }
  // Looks at the combined list, so a file without a MAC passes as long as --mac has already named
  // a target.
  if (settings.macs.empty()) {
    return "--mac-file " + *settings.macFile + " names no MAC" + help;
  }
  return std::nullopt;
}

}  // namespace

int runFleet(std::span<const std::string> arguments, std::string_view version,
             FleetContext& context, const ServeFrontEnd& serve) {
  const ParsedCommandLine parsed = parseCommandLine(arguments, version);
  switch (parsed.kind) {
    case ParsedCommandLine::Kind::kShow:
      context.out << parsed.text << std::flush;
      return endStatus(context, exitCode(ExitStatus::kSuccess));
    case ParsedCommandLine::Kind::kError:
      context.err << printable(parsed.text) << "\n";
      return exitCode(parsed.status);
    case ParsedCommandLine::Kind::kRun:
      break;
  }
  Settings settings = parsed.settings;
  // Doctor and serve leave here with their own status, ahead of the MAC file, the log and the
  // image, and do not pass through endStatus().
  if (settings.command == Command::kDoctor) {
    return runDoctor(settings, context, readHostFacts());
  }
  if (settings.command == Command::kServe) {
    // The page is a front end of its own, beside this one.
    if (!serve) {
      return stop(context.err, ExitStatus::kUsage, "serve is not built into this program");
    }
    return serve(settings);
  }
  if (const auto cause = addTargetsOfMacFile(settings, context.in)) {
    return stop(context.err, ExitStatus::kUsage, *cause);
  }
  // With --json or --csv, standard output is kept for the records, so the plan's text goes to
  // standard error instead.
  std::ostream& text = settings.json || settings.csv ? context.err : context.out;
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
    // Planned while `image` still holds the bytes; they move into `prepared` only once both steps
    // have succeeded.
    PlannedUpload planned = planUpload(settings.image, image.bytes);
    if (!planned.error.empty()) {
      return stop(context.err, ExitStatus::kUsage, planned.error);
    }
    prepared.image = std::move(image.bytes);
    prepared.plan = std::move(planned.plan);
    text << planText(prepared.plan) << std::flush;
    // An image of exactly three blocks leaves a remainder of 0 and is warned about; one byte more
    // leaves 1 and is not. The load goes on either way.
    if (prepared.plan.bytes % BLOCK_SIZE == 0) {
      // Only a block shorter than BLOCK_SIZE tells a receiver that the
      // image has ended; without one it never confirms the download.
      context.err << "ktu-fleet: warning: the image ends in a full block of " << BLOCK_SIZE
                  << " bytes, which a receiver may not take as the last: then it does not confirm "
                     "the download and the target fails\n"
                  << std::flush;
    }
  }

  // The watch nearest the socket sees every report, those that an exchange
  // drops unread too.
  ReportWatch reports;
  WatchingEndpoint watching(context.endpoint, reports);
  // Everything written while targets upload at once goes between the
  // progress's lines.
  ProgressReport progress(settings.progress == ProgressStyle::kJson ? context.out : context.err,
                          resolvedStyle(settings.progress, context.errorIsTerminal),
                          context.errorColumns);
  // Declared at function level, not inside the `if`, because `socketSide` refers to it until the
  // campaign has ended.
  std::optional<TracingEndpoint> tracing;
  if (settings.trace) {
    // Trace lines pass through interject(), which takes the progress lock and clears a drawn bar
    // first, so the two do not mix on one line.
    tracing.emplace(watching, [&progress, &context](std::string_view line) {
      progress.interject(context.err, line);
    });
  }
  // The outermost wrapper below the reply deadline. The campaign gets it beside `endpoint`, and
  // with --trace both lead through the tracing.
  Endpoint& socketSide = *(tracing ? static_cast<Endpoint*>(&*tracing) : &watching);
  ReplyDeadlineEndpoint endpoint(socketSide);
  // Opened only after the MAC file, log and image were accepted, so their failures return with the
  // port untouched. An address already in use gets an explanation beside its number.
  if (const std::int32_t error = endpoint.open(TOOL_PORT, settings.listenMs); error != 0) {
    return stop(
        context.err, ExitStatus::kNoEndpoint,
        "cannot open UDP port " + std::to_string(TOOL_PORT) + " (error " + std::to_string(error) +
            (error == wsa::kAddressInUse ? ": another program holds it" : "") + "); nothing sent");
  }

  const int status =
      runCampaign(settings, prepared, context, endpoint, socketSide, reports, progress);
  // Refusals made inside runCampaign pass through here as well, so a stop requested meanwhile
  // decides their exit code too.
  return endStatus(context, status);
}

}  // namespace ktu::fleet

#include "fleet/program.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "fleet/audit-log.h"
#include "fleet/command-line.h"
#include "fleet/image.h"
#include "fleet/outcome.h"

namespace ktu::fleet {
namespace {

int stop(std::ostream& err, ExitStatus status, const std::string& cause) {
  err << "ktu-fleet: " << cause << "\n";
  return exitCode(status);
}

// What is checked before the network is touched, for the work on the
// targets.
struct Prepared {
  std::unique_ptr<AuditLog> log;    // null without --log
  std::vector<std::uint8_t> image;  // load only: the whole image
  UploadPlan plan;                  // load only
};

// The work on the network: listening, resolving the targets, and each
// target's operation. To be wired to the engine (src/receiver/) once it
// takes the receiver as an argument and returns outcomes.
int workTargets(const Settings& settings, Prepared& /*prepared*/, std::ostream& /*out*/,
                std::ostream& err) {
  return stop(err, ExitStatus::kNoEndpoint,
              std::string(commandWord(settings.command)) +
                  ": working with receivers is not built into this ktu-fleet yet; nothing sent");
}

}  // namespace

int runFleet(std::span<const std::string> arguments, std::string_view version, std::ostream& out,
             std::ostream& err) {
  const ParsedCommandLine parsed = parseCommandLine(arguments, version);
  switch (parsed.kind) {
    case ParsedCommandLine::Kind::kShow:
      out << parsed.text << std::flush;
      return exitCode(ExitStatus::kSuccess);
    case ParsedCommandLine::Kind::kError:
      err << parsed.text << "\n";
      return exitCode(parsed.status);
    case ParsedCommandLine::Kind::kRun:
      break;
  }
  const Settings& settings = parsed.settings;
  std::ostream& text = settings.json ? err : out;
  Prepared prepared;

  // The log first, so that a log that cannot be kept stops the program
  // before anything is sent.
  if (settings.logPath) {
    std::string error;
    prepared.log = AuditLog::open(*settings.logPath, error);
    if (!prepared.log) {
      return stop(err, ExitStatus::kUsage, error);
    }
  }
  if (settings.command == Command::kLoad) {
    ImageFile image = readImageFile(settings.image);
    if (!image.error.empty()) {
      return stop(err, ExitStatus::kUsage, image.error);
    }
    PlannedUpload planned = planUpload(settings.image, image.bytes);
    if (!planned.error.empty()) {
      return stop(err, ExitStatus::kUsage, planned.error);
    }
    prepared.image = std::move(image.bytes);
    prepared.plan = std::move(planned.plan);
    text << planText(prepared.plan) << std::flush;
  }
  return workTargets(settings, prepared, out, err);
}

}  // namespace ktu::fleet

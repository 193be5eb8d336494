#include "fleet/program.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fleet/address-holders.h"
#include "fleet/address-texts.h"
#include "fleet/audit-log.h"
#include "fleet/command-line.h"
#include "fleet/doctor.h"
#include "fleet/image.h"
#include "fleet/mac-cache.h"
#include "fleet/mac-file.h"
#include "fleet/outcome.h"
#include "fleet/parallel-loads.h"
#include "fleet/request-rows.h"
#include "fleet/system.h"
#include "fleet/text-output.h"
#include "fleet/tracing-endpoint.h"
#include "receiver/protocol.h"
#include "site/addresses.h"
#include "site/reply-deadline.h"
#include "site/report-watch.h"
#include "site/sightings.h"
#include "site/subnets.h"

namespace ktu::fleet {
namespace {

// What the confirmation shows changing on one receiver, as the command's
// row has it; nothing for a command that is not confirmed.
ConfirmedChange changeOf(const Settings& settings, const ReceiverRecord& receiver) {
  ConfirmedChange change{receiver.mac, receiver.address, {}, {}};
  const std::optional<Request> request = requestOf(settings.command);
  if (!request) {
    return change;
  }
  const FleetRequestRow& row = fleetRowOf(*request);
  switch (row.shown) {
    case Shown::kNothing:
      return change;
    case Shown::kApplication:
      change.before =
          receiver.applicationVersion.empty() ? "not installed" : receiver.applicationVersion;
      break;
    case Shown::kConfiguration:
      change.before = "configuration";
      break;
    case Shown::kAddress:
      change.before = dottedDecimal(receiver.address);
      change.after = dottedDecimal(settings.newAddress);
      break;
    case Shown::kMac:
      change.before = hyphenatedHex(receiver.mac);
      change.after = hyphenatedHex(settings.newMac);
      break;
  }
  if (!row.becomes.empty()) {
    change.after = row.becomes;
  }
  return change;
}

int stop(std::ostream& err, ExitStatus status, const std::string& cause) {
  err << "ktu-fleet: " << printable(cause) << "\n" << std::flush;
  return exitCode(status);
}

// The program's status once the work is done: a stop asked from outside
// ends it as that request says, and output that was not all written is a
// failure, whatever the targets' ends.
int endStatus(FleetContext& context, int status) {
  if (context.stopRequested) {
    if (const StopRequest request = context.stopRequested(); request != StopRequest::kNone) {
      return exitCodeOf(request);
    }
  }
  if (!context.out.flush()) {
    context.err << "ktu-fleet: standard output could not be written\n" << std::flush;
    return std::max(status, exitCode(ExitStatus::kTargetFailed));
  }
  return status;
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
  bool unchanged = false;    // ip to the address it has: nothing to do
  bool unconfirmed = false;  // its cause is said once for all such targets
};

// How long ip waits for a host to answer for the new address, as a DHCP
// client waits before it takes an offered one.
constexpr std::chrono::milliseconds kAddressProbeWait{1000};

// Why a target that could have been worked was not: then nothing was sent
// to it, its record is not logged, and its line says so.
enum class Skip { kNone, kDryRun, kCurrent };

class Run {
 public:
  // `socketSide`: the endpoint below `endpoint`'s bound on each reply,
  // which targets uploaded at once share.
  Run(const Settings& settings, Prepared& prepared, FleetContext& context, Endpoint& endpoint,
      Endpoint& socketSide, ReportWatch& reports, ProgressReport& progress)
      : settings_(settings),
        prepared_(prepared),
        context_(context),
        endpoint_(endpoint),
        socketSide_(socketSide),
        reports_(reports),
        text_(settings.json ? context.err : context.out),
        progress_(progress),
        heard_(context.interfaces ? context.interfaces() : std::vector<HostInterface>{}) {}

  int list();
  int status();
  int work();

 private:
  void listen(bool untilEveryNamedIsHeard);
  std::vector<Target> resolveTargets();
  void checkNewAddress(std::vector<Target>& targets);
  [[nodiscard]] std::string note(const Sighting& sighting) const;
  void showReceiver(const ReceiverRecord& receiver, std::string_view note);
  bool confirm(std::vector<Target>& targets);
  // What is refused whatever is heard, so before listening: the cause.
  [[nodiscard]] std::optional<std::string> refusalBeforeListening() const;
  TargetResult refused(const MacAddress& mac, const Sighting* sighting,
                       const Refusal& refusal) const;
  // A target's end, or its load awaiting the proof.
  using Step = std::variant<TargetResult, PendingLoad>;
  Step workAtTurn(const Sighting& sighting, SessionGenerator& sessions);
  Step workOn(const Sighting& sighting, SessionGenerator& sessions);
  [[nodiscard]] Work workContext();
  // The ends not reported yet, in the targets' order: each load that
  // awaits its proof is confirmed, and reported with the ends behind it;
  // without `wait`, only as far as the proofs are in already. Returns
  // false when the log could not be written: then no further target is
  // worked.
  bool settle(bool wait);
  // report, or, while a load awaits its proof, queued behind it.
  bool deliver(TargetResult result, Skip skip, bool causeSaid);
  // Works on one target, or queues its end behind the loads that await
  // their proofs. Returns false when no further target is to be worked.
  bool workTarget(const Target& target, SessionGenerator& sessions);
  // load --parallel: up to that many targets uploaded at once; a target
  // whose blocks went unanswered meanwhile is loaded again alone after
  // the others.
  void workInParallel(const std::vector<Target>& targets, SessionGenerator& sessions);
  // `text` whole on `stream`, between the progress's lines.
  void say(std::ostream& stream, const std::string& text) { progress_.interject(stream, text); }
  // Logs, shows and counts one target's end; a record that could not be
  // logged fails its target. `skip`: why it was not worked, and so
  // nothing is logged; `causeSaid`: its error is on standard error already. Returns
  // false when the log could not be written: then no further target is
  // worked.
  bool report(TargetResult& result, Skip skip, bool causeSaid = false);
  // Whether anything is sent to the target: not when it is refused, at its
  // address already (ip), current (--skip-current) or in a dry run.
  [[nodiscard]] bool isWorked(const Target& target) const;
  [[nodiscard]] Skip skipOf(const Target& target) const;
  // The result of a target that is not worked: nothing is sent.
  [[nodiscard]] TargetResult unworked(const Target& target) const;
  // Logs the start of the target's work. On failure returns its result.
  std::optional<TargetResult> logStart(const Target& target);
  void reportNotStarted(const TargetResult& result);
  // A stop asked from outside, or standard output that takes no more:
  // then the work ends at the next block, and no further target starts.
  [[nodiscard]] bool stopping() const;
  // `partial`: the targets that may hold part of the image.
  void sayWhyStopped(std::span<const MacAddress> partial);
  [[nodiscard]] bool isCurrent(const Target& target) const;
  void summarize(std::size_t ok, std::size_t failed);
  int finish();

  const Settings& settings_;
  Prepared& prepared_;
  FleetContext& context_;
  Endpoint& endpoint_;
  Endpoint& socketSide_;
  ReportWatch& reports_;
  std::ostream& text_;
  ProgressReport& progress_;
  Sightings heard_;
  AddressBook sources_;  // the MACs heard from each address
  std::size_t malformed_ = 0;
  std::vector<TargetEnd> ends_;
  std::size_t ok_ = 0;
  std::size_t failed_ = 0;
  std::size_t changed_ = 0;
  std::size_t retriedAlone_ = 0;
  // The loads uploaded whose proofs may come while the next targets
  // upload, and the ends of the targets after them, reported in order as
  // the proofs come.
  struct Unreported {
    std::variant<PendingLoad, TargetResult> end;
    Skip skip = Skip::kNone;
    bool causeSaid = false;
  };
  std::deque<Unreported> unreported_;
};

void Run::summarize(std::size_t ok, std::size_t failed) {
  if (settings_.json) {
    const bool parallel = settings_.command == Command::kLoad && settings_.parallel > 1;
    say(context_.out,
        summaryLine(ok, failed, changed_, parallel ? std::optional(retriedAlone_) : std::nullopt));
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
  // One note each, however many addresses or MACs there are: a row stays
  // short.
  if (const auto& others = sighting.otherSources; !others.empty()) {
    std::string part = "ambiguous: also heard from " + dottedDecimal(others.front());
    if (others.size() > 1) {
      part += " and " + std::to_string(others.size() - 1) + " other addresses";
    }
    add(part);
  }
  if (!sighting.hasAddress()) {
    add("no address");
  } else if (const AddressHolders* holders = sources_.find(sighting.record.address)) {
    // Two receivers on one address: a unicast reaches one of them only.
    if (holders->shared()) {
      add(sharedAddressNote(*holders, sighting.record.mac));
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
        const Ipv4Address source = report.peerAddress;
        if (change != SightingChange::kHeardAgain && source != Ipv4Address{}) {
          sources_.add(source, sighting.record.mac);
        }
        if (settings_.command == Command::kList) {
          // Each receiver when first heard; a MAC heard from a second
          // source again, with that source, as the ambiguity it is.
          if (change == SightingChange::kFirstHeard) {
            showReceiver(sighting.record, note(sighting));
          } else if (change == SightingChange::kNewSource) {
            ReceiverRecord again = sighting.record;
            again.address = source;
            showReceiver(again,
                         "ambiguous: also heard from " + dottedDecimal(sighting.record.address));
          }
        }
        return (untilEveryNamedIsHeard && !settings_.all && everyNamedHeard()) || stopping();
      });
  malformed_ += end.malformed;
  if (end.socketError != 0) {
    context_.err << "ktu-fleet: listening stopped: receive error " << end.socketError << "\n";
  }
}

int Run::list() {
  text_ << receiverHeader() << std::flush;
  listen(false);
  // Each address that several MACs share once, naming the first two: the
  // first one's row was shown before the second was heard.
  for (const AddressHolders& holders : sources_.all()) {
    if (holders.shared()) {
      text_ << sharedAddressLine(holders);
    }
  }
  if (malformed_ > 0) {
    text_ << malformed_ << " malformed " << (malformed_ == 1 ? "datagram" : "datagrams")
          << " to port " << TOOL_PORT << " ignored: no status report\n";
  }
  const std::size_t heard = heard_.all().size();
  text_ << heard << (heard == 1 ? " receiver" : " receivers") << " heard\n" << std::flush;
  std::vector<MacAddress> macs;
  for (const Sighting& sighting : heard_.all()) {
    macs.push_back(sighting.record.mac);
  }
  rememberHeardMacs(macs);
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

void Run::checkNewAddress(std::vector<Target>& targets) {
  const Ipv4Address wanted = settings_.newAddress;
  for (Target& target : targets) {
    if (target.refusal) {
      continue;
    }
    if (target.sighting->record.address == wanted) {
      target.unchanged = true;
      continue;
    }
    // A dry run sends nothing, and a probe is something sent.
    if (settings_.dryRun || !context_.probeAddress) {
      continue;
    }
    const AddressProbe probe = context_.probeAddress(target.sighting->receiver.path.interfaceIndex,
                                                     hostOrderOf(wanted), kAddressProbeWait);
    switch (probe.end) {
      case AddressProbe::End::kSilent:
        break;
      case AddressProbe::End::kAnswered:
        target.refusal = Refusal{
            TargetEnd::kRefused,
            dottedDecimal(wanted) + " is answered for by the host " +
                hyphenatedHex(probe.answeredBy) +
                (probe.means == AddressProbe::Means::kArp ? " (ARP)" : " (neighbour table)")};
        break;
      case AddressProbe::End::kNotProbed:
        context_.err << "ktu-fleet: warning: whether a host answers for " << dottedDecimal(wanted)
                     << " could not be asked (error " << probe.error
                     << "): only the receivers heard were checked\n"
                     << std::flush;
        break;
    }
  }
}

bool Run::confirm(std::vector<Target>& targets) {
  std::vector<ConfirmedChange> changes;
  for (const Target& target : targets) {
    if (target.refusal || target.unchanged) {
      continue;
    }
    const ReceiverRecord& receiver = target.sighting->record;
    changes.push_back(changeOf(settings_, receiver));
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
      // Nothing is sent while the question waits: a stop ends the program
      // at once, from before the question shows, and one asked already too.
      setStopEndsAtOnce(true);
      context_.err << confirmationQuestion(settings_.command, changes) << std::flush;
      std::string answer;
      std::getline(context_.in, answer);
      setStopEndsAtOnce(false);
      if (isYes(answer)) {
        return true;
      }
      why = "not confirmed";
      break;
    }
  }
  for (Target& target : targets) {
    if (!target.refusal && !target.unchanged) {
      target.refusal = Refusal{TargetEnd::kRefused, "not confirmed"};
      target.unconfirmed = true;
    }
  }
  context_.err << "ktu-fleet: " << commandWord(settings_.command) << ": " << why
               << "; nothing sent\n"
               << std::flush;
  return false;
}

TargetResult Run::refused(const MacAddress& mac, const Sighting* sighting,
                          const Refusal& refusal) const {
  TargetResult result;
  result.record = recordOf(settings_.command, mac, sighting);
  result.record.error = refusal.error;
  result.end = refusal.end;
  if (settings_.command == Command::kLoad) {
    result.record.image =
        ImageRecord{prepared_.plan.name, prepared_.plan.bytes, prepared_.plan.sha256};
  }
  return result;
}

Run::Step Run::workAtTurn(const Sighting& sighting, SessionGenerator& sessions) {
  // ip's message is a broadcast that the selection narrows to one MAC: it
  // goes to no address that could have changed hands.
  if (settings_.command == Command::kIp) {
    return workOn(sighting, sessions);
  }
  // What came since the last receive is read first; an exchange would
  // drop it anyway.
  endpoint_.discardQueued();
  const auto now = targetAtItsTurn(sighting, reports_, subnetsOf(heard_.interfaces()), settings_);
  if (const auto* refusal = std::get_if<Refusal>(&now)) {
    return refused(sighting.record.mac, &sighting, *refusal);
  }
  const auto& target = std::get<Sighting>(now);
  if (target.record.address != sighting.record.address) {
    say(context_.err,
        workedAtNewAddressLine(target.record.mac, target.record.address, sighting.record.address));
  }
  return workOn(target, sessions);
}

Work Run::workContext() {
  return Work{endpoint_,
              settings_,
              heard_,
              context_.err,
              &progress_,
              context_.forgetNeighbour,
              [this] { return stopping(); },
              &reports_};
}

Run::Step Run::workOn(const Sighting& sighting, SessionGenerator& sessions) {
  Work work = workContext();
  switch (settings_.command) {
    case Command::kLoad:
      return uploadTarget(work, sighting, prepared_.image, prepared_.plan, sessions);
    case Command::kIp:
      return ipTarget(work, sighting);
    case Command::kMac:
      return macTarget(work, sighting);
    case Command::kErase:
    case Command::kEraseConfig:
    case Command::kRun:
    case Command::kList:
    case Command::kStatus:
    case Command::kDoctor:
      break;
  }
  // list, status and doctor work on no target; requestTarget refuses them.
  return requestTarget(work, sighting);
}

bool Run::report(TargetResult& result, Skip skip, bool causeSaid) {
  // The log first: what went to a receiver is on the disk before anything
  // else can fail, a closed pipe on standard output among them. The log
  // records what was sent: nothing to a dry run's or a skipped target.
  bool logged = true;
  if (prepared_.log && skip == Skip::kNone) {
    const std::string error =
        prepared_.log->record(result.record, std::chrono::system_clock::now());
    if (!error.empty()) {
      result.record.ok = false;
      result.record.error = error;
      result.end = TargetEnd::kFailed;
      logged = false;
    }
  }
  ends_.push_back(result.end);
  if (result.record.error && !result.record.ok && !causeSaid) {
    say(context_.err, "ktu-fleet: " + hyphenatedHex(result.record.mac) + ": " +
                          printable(*result.record.error) +
                          (logged ? "" : "; no further receiver is worked") + "\n");
  }
  ++(result.record.ok ? ok_ : failed_);
  changed_ += result.record.changed ? 1 : 0;
  retriedAlone_ += result.record.retriedAlone ? 1 : 0;
  if (settings_.json) {
    say(context_.out, targetLine(result.record));
  }
  const std::string lead = hyphenatedHex(result.record.mac) + " " +
                           dottedDecimal(result.record.address.value_or(Ipv4Address{})) + " " +
                           std::string(commandWord(result.record.operation));
  if (skip == Skip::kCurrent) {
    say(text_, lead + ": reports " + printable(result.record.applicationBefore.value_or("")) +
                   " already, nothing sent\n");
  } else if (skip == Skip::kDryRun) {
    say(text_, lead + ": dry run, nothing sent\n");
  } else {
    say(text_, targetText(result.record));
  }
  return logged;
}

bool Run::settle(bool wait) {
  bool logged = true;
  while (!unreported_.empty()) {
    Unreported& front = unreported_.front();
    if (auto* pending = std::get_if<PendingLoad>(&front.end)) {
      Work work = workContext();
      if (!wait && !isSettled(work, *pending)) {
        break;
      }
      front.end = confirmTarget(work, std::move(*pending));
    } else if (!logged) {
      // Not worked, and after a log that failed no target is.
      unreported_.pop_front();
      continue;
    }
    logged = report(std::get<TargetResult>(front.end), front.skip, front.causeSaid) && logged;
    unreported_.pop_front();
  }
  return logged;
}

bool Run::deliver(TargetResult result, Skip skip, bool causeSaid) {
  if (!unreported_.empty()) {
    unreported_.push_back({std::move(result), skip, causeSaid});
    return true;
  }
  return report(result, skip, causeSaid);
}

bool Run::isWorked(const Target& target) const {
  return !target.refusal && !target.unchanged && !settings_.dryRun && !isCurrent(target);
}

Skip Run::skipOf(const Target& target) const {
  if (target.refusal) {
    return Skip::kNone;
  }
  if (isCurrent(target)) {
    return Skip::kCurrent;
  }
  return settings_.dryRun ? Skip::kDryRun : Skip::kNone;
}

TargetResult Run::unworked(const Target& target) const {
  if (target.refusal) {
    return refused(target.mac, target.sighting, *target.refusal);
  }
  TargetResult result;
  result.record = recordOf(settings_.command, target.mac, target.sighting);
  if (settings_.command == Command::kLoad) {
    result.record.image =
        ImageRecord{prepared_.plan.name, prepared_.plan.bytes, prepared_.plan.sha256};
  }
  result.record.ok = true;
  result.end = TargetEnd::kSucceeded;
  if (isCurrent(target)) {
    // Nothing to do: counted as done, and nothing changed.
    result.record.applicationBefore = *settings_.expectVersion;
    result.record.applicationAfter = *settings_.expectVersion;
    return result;
  }
  if (target.unchanged) {
    // The record says so: the address before and after the same, and no
    // attempt.
    result.record.move->addressAfter = settings_.newAddress;
    return result;
  }
  if (settings_.command == Command::kLoad) {
    const std::string& version = target.sighting->record.applicationVersion;
    if (!version.empty()) {
      result.record.applicationBefore = version;
    }
  }
  return result;
}

std::optional<TargetResult> Run::logStart(const Target& target) {
  TargetRecord record = recordOf(settings_.command, target.mac, target.sighting);
  if (settings_.command == Command::kLoad) {
    record.image = ImageRecord{prepared_.plan.name, prepared_.plan.bytes, prepared_.plan.sha256};
  }
  const std::string error = prepared_.log->recordStart(record, std::chrono::system_clock::now());
  if (error.empty()) {
    return std::nullopt;
  }
  record.error = error + "; nothing sent";
  return TargetResult{std::move(record), TargetEnd::kFailed};
}

void Run::reportNotStarted(const TargetResult& result) {
  const TargetRecord& record = result.record;
  say(context_.err, "ktu-fleet: " + hyphenatedHex(record.mac) + ": " + record.error.value_or("") +
                        ", and no further receiver is worked\n");
  ends_.push_back(TargetEnd::kFailed);
  ++failed_;
  if (settings_.json) {
    say(context_.out, targetLine(record));
  }
  say(text_, targetText(record));
}

bool Run::stopping() const {
  return (context_.stopRequested && context_.stopRequested() != StopRequest::kNone) ||
         context_.out.fail();
}

void Run::sayWhyStopped(std::span<const MacAddress> partial) {
  const bool asked = context_.stopRequested && context_.stopRequested() != StopRequest::kNone;
  std::string line =
      std::string("ktu-fleet: ") + (asked ? "interrupted" : "standard output takes no more");
  if (!partial.empty()) {
    std::string macs;
    std::string list;
    for (const MacAddress& mac : partial) {
      macs += (macs.empty() ? "" : ", ") + hyphenatedHex(mac);
      list += (list.empty() ? "" : ",") + hyphenatedHex(mac);
    }
    line += ": " + macs + " may hold part of the image; load " +
            (partial.size() == 1 ? "it" : "them") + " again with 'ktu-fleet load " +
            printable(settings_.image) + " --mac " + list + "'";
  }
  say(context_.err, line + "; no further receiver is worked\n");
}

std::optional<std::string> Run::refusalBeforeListening() const {
  const Command command = settings_.command;
  // Off a terminal without --yes nothing can confirm.
  if (confirmationFor(command, settings_.dryRun, settings_.yes, context_.inputIsTerminal) ==
      Confirmation::kRefuse) {
    return std::string(commandWord(command)) +
           ": not confirmed: standard input is no terminal; give --yes";
  }
  if (command != Command::kIp) {
    return std::nullopt;
  }
  for (const HostInterface& host : heard_.interfaces()) {
    for (const std::uint32_t own : host.ipv4Addresses) {
      if (ipv4FromHostOrder(own) == settings_.newAddress) {
        return "ip: " + describeRefusal(settings_.newAddress, AddressRefusal::kThisHost);
      }
    }
  }
  if (const auto edge = subnetEdgeOf(settings_.newAddress, subnetsOf(heard_.interfaces()))) {
    return "ip: " + dottedDecimal(settings_.newAddress) + " is " + describeEdge(*edge) +
           ", a subnet of this PC: a request to it would reach every receiver there";
  }
  return std::nullopt;
}

bool Run::workTarget(const Target& target, SessionGenerator& sessions) {
  if (!isWorked(target)) {
    return deliver(unworked(target), skipOf(target), target.unconfirmed);
  }
  if (prepared_.log) {
    if (const auto notStarted = logStart(target)) {
      settle(true);
      reportNotStarted(*notStarted);
      return false;
    }
  }
  Step step = workAtTurn(*target.sighting, sessions);
  if (auto* pending = std::get_if<PendingLoad>(&step)) {
    // Its proof, and those of the loads before it, may come while the
    // next target uploads: what is in already is reported now.
    unreported_.push_back({std::move(*pending), Skip::kNone, false});
    return settle(false);
  }
  auto& result = std::get<TargetResult>(step);
  if (result.partialImage) {
    // Stopped: the proofs still to come are what the records are for.
    const bool logged = deliver(std::move(result), skipOf(target), target.unconfirmed);
    const MacAddress mac = target.mac;
    if (settle(true) && logged) {
      sayWhyStopped(std::span(&mac, 1));
    }
    return false;
  }
  return deliver(std::move(result), skipOf(target), target.unconfirmed) && settle(false);
}

void Run::workInParallel(const std::vector<Target>& targets, SessionGenerator& sessions) {
  ParallelLoads loads(ParallelSetup{
      socketSide_, reports_, settings_, heard_, subnetsOf(heard_.interfaces()), prepared_.image,
      prepared_.plan, progress_, context_.err,
      [this] { return context_.stopRequested && context_.stopRequested() != StopRequest::kNone; },
      [this](const std::string& line) { say(context_.err, line); }});
  if (const std::int32_t error = loads.open(); error != 0) {
    say(context_.err, "ktu-fleet: the port could not be shared among the targets (error " +
                          std::to_string(error) + "); nothing sent\n");
    return;
  }
  ParallelTurns turns;
  turns.count = targets.size();
  turns.width = static_cast<std::size_t>(settings_.parallel);
  turns.worked = [&](std::size_t index) {
    return isWorked(targets[index]) ? targets[index].sighting : nullptr;
  };
  turns.reportUnworked = [&](std::size_t index) {
    TargetResult result = unworked(targets[index]);
    return report(result, skipOf(targets[index]), targets[index].unconfirmed);
  };
  turns.logStart = [&](std::size_t index) {
    if (prepared_.log) {
      if (const auto notStarted = logStart(targets[index])) {
        reportNotStarted(*notStarted);
        return false;
      }
    }
    return true;
  };
  turns.report = [&](std::size_t, TargetResult& result) { return report(result, Skip::kNone); };
  turns.refused = [&](std::size_t index, const Refusal& refusal) {
    return refused(targets[index].mac, targets[index].sighting, refusal);
  };
  turns.stopping = [this] { return stopping(); };
  turns.say = [this](const std::string& line) { say(context_.err, line); };
  turns.seed = [&sessions] {
    return (static_cast<std::uint32_t>(sessions.next()) << 16U) | sessions.next();
  };
  const std::vector<MacAddress> partial = loadInParallel(loads, turns);
  if (stopping()) {
    sayWhyStopped(partial);
  }
}

int Run::work() {
  if (const auto refusal = refusalBeforeListening()) {
    return stop(context_.err, ExitStatus::kRefused, *refusal + "; nothing sent");
  }
  // ip and mac check the new identity against every other receiver, and ip
  // checks them all again afterwards: they listen for the whole window.
  // So do erase and eraseconfig, which cannot be undone: a second receiver
  // with the target's MAC or address that reports more slowly is heard.
  const Command command = settings_.command;
  const bool wholeWindow = isDestructive(command);
  listen(!wholeWindow);
  std::vector<Target> targets = resolveTargets();
  if (targets.empty()) {
    return stop(context_.err, ExitStatus::kNotHeard, "no receiver heard; nothing sent");
  }
  if (settings_.command == Command::kIp) {
    checkNewAddress(targets);
  }
  if (!stopping()) {
    confirm(targets);
  }

  SessionGenerator sessions(static_cast<std::uint32_t>(std::time(nullptr)));
  if (command == Command::kLoad && settings_.parallel > 1) {
    workInParallel(targets, sessions);
    return finish();
  }
  for (const Target& target : targets) {
    if (stopping()) {
      settle(true);
      sayWhyStopped({});
      break;
    }
    if (!workTarget(target, sessions)) {
      break;
    }
  }
  // The last loads' proofs, and whatever waits behind them.
  settle(true);
  return finish();
}

int Run::finish() {
  summarize(ok_, failed_);
  say(text_, summaryText(ok_, failed_, retriedAlone_));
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
      return endStatus(context, exitCode(ExitStatus::kSuccess));
    case ParsedCommandLine::Kind::kError:
      context.err << printable(parsed.text) << "\n";
      return exitCode(parsed.status);
    case ParsedCommandLine::Kind::kRun:
      break;
  }
  Settings settings = parsed.settings;
  if (settings.command == Command::kDoctor) {
    return runDoctor(settings, context, readHostFacts());
  }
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

  // The watch nearest the socket sees every report, those that an exchange
  // drops unread too.
  ReportWatch reports;
  WatchingEndpoint watching(context.endpoint, reports);
  // Everything written while targets upload at once goes between the
  // progress's lines.
  ProgressReport progress(settings.progress == ProgressStyle::kJson ? context.out : context.err,
                          resolvedStyle(settings.progress, context.errorIsTerminal),
                          context.errorColumns);
  std::optional<TracingEndpoint> tracing;
  if (settings.trace) {
    tracing.emplace(watching, [&progress, &context](std::string_view line) {
      progress.interject(context.err, line);
    });
  }
  Endpoint& socketSide = *(tracing ? static_cast<Endpoint*>(&*tracing) : &watching);
  ReplyDeadlineEndpoint endpoint(socketSide);
  if (const std::int32_t error = endpoint.open(TOOL_PORT, settings.listenMs); error != 0) {
    return stop(
        context.err, ExitStatus::kNoEndpoint,
        "cannot open UDP port " + std::to_string(TOOL_PORT) + " (error " + std::to_string(error) +
            (error == wsa::kAddressInUse ? ": another program holds it" : "") + "); nothing sent");
  }

  Run run(settings, prepared, context, endpoint, socketSide, reports, progress);
  int status = 0;
  switch (settings.command) {
    case Command::kList:
      status = run.list();
      break;
    case Command::kStatus:
      status = run.status();
      break;
    case Command::kLoad:
    case Command::kErase:
    case Command::kEraseConfig:
    case Command::kRun:
    case Command::kIp:
    case Command::kMac:
      status = run.work();
      break;
    case Command::kDoctor:  // ran above, before the endpoint was opened
      break;
  }
  return endStatus(context, status);
}

}  // namespace ktu::fleet

/*
 * Turns the events of one campaign into rows, messages, log records, counts and an exit code.
 * receiverHeard() fills the address book that the notes read, confirm() puts the question before
 * the work, and targetBegun() and targetEnded() log each target's start and end and keep the
 * counts. campaignEnded() says why work was cut short; endList(), endStatus() or endWork() then
 * closes with the summary and the exit code. A standard output that fails, or a log that cannot be
 * written, stops the campaign.
 */
#include "fleet/campaign-output.h"

#include <algorithm>
#include <chrono>
#include <istream>
#include <utility>

#include "fleet/address-texts.h"
#include "fleet/mac-cache.h"
#include "fleet/request-rows.h"
#include "fleet/shell-quote.h"
#include "fleet/system.h"
#include "fleet/text-output.h"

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
  // The row's fixed word wins over an "after" set above; kNothing has returned by now and never
  // gets it.
  if (!row.becomes.empty()) {
    change.after = row.becomes;
  }
  return change;
}

// Only failures get ", starting again": an upload whose blocks were all sent, or one that was
// stopped, reads the same whatever `retrying` says. A last reply code of 3 with a retry due gives
// "failed: 3, starting again".
std::string uploadResultText(const UploadOutcome& outcome, bool retrying) {
  if (outcome.end == UploadOutcome::End::kAllBlocksSent) {
    return outcome.lastBlockConfirmed ? "done" : "not confirmed";
  }
  if (outcome.end == UploadOutcome::End::kStopped) {
    return "interrupted";
  }
  std::string text = "failed";
  if (outcome.end == UploadOutcome::End::kRepliesOutOfStep) {
    text += ": replies out of step with the blocks";
    return retrying ? text + ", starting again" : text;
  }
  if (outcome.end != UploadOutcome::End::kExchangeFailed && outcome.lastReplyCode) {
    text += ": " + std::to_string(*outcome.lastReplyCode);
  } else if (outcome.end == UploadOutcome::End::kExchangeFailed) {
    text += ": no reply";
  }
  return retrying ? text + ", starting again" : text;
}

}  // namespace

CampaignOptions campaignOptionsOf(const Settings& settings, std::span<const std::uint8_t> image) {
  CampaignOptions options;
  options.command = settings.command;
  options.all = settings.all;
  options.macs = settings.macs;
  options.listenWindow = std::chrono::milliseconds(settings.listenMs);
  options.timeoutMs = settings.timeoutMs;
  options.dryRun = settings.dryRun;
  options.retries = settings.retries;
  options.expectVersion = settings.expectVersion;
  options.skipCurrent = settings.skipCurrent;
  // Clamped before the cast, as a negative int would turn into a huge std::size_t: parallel 0 or
  // -1 gives 1, canary -1 gives 0.
  options.atOnce = static_cast<std::size_t>(std::max(settings.parallel, 1));
  options.canary = static_cast<std::size_t>(std::max(settings.canary, 0));
  if (settings.maxFailures) {
    options.maxFailures = static_cast<std::size_t>(std::max(*settings.maxFailures, 1));
  }
  options.image = image;
  options.newAddress = settings.newAddress;
  options.newMac = settings.newMac;
  return options;
}

// With json or csv set the text goes to the error stream, so that standard output carries the
// machine-readable lines alone.
CampaignOutput::CampaignOutput(const Settings& settings, const CampaignOptions& options,
                               FleetContext& context, AuditLog* log, const UploadPlan* plan,
                               ProgressReport& progress)
    : settings_(settings),
      options_(options),
      context_(context),
      log_(log),
      plan_(plan),
      progress_(progress),
      text_(settings.json || settings.csv ? context.err : context.out) {}

RecordFacts CampaignOutput::facts() const {
  RecordFacts facts{options_, std::nullopt};
  if (plan_ != nullptr) {
    facts.image = ImageRecord{plan_->name, plan_->bytes, plan_->sha256};
  }
  return facts;
}

bool CampaignOutput::stopAsked() const {
  return context_.stopRequested && context_.stopRequested() != StopRequest::kNone;
}

// The check follows each text, whichever stream it went to, so that a closed pipe on standard
// output is noticed at the next line said.
void CampaignOutput::say(std::ostream& stream, const std::string& text) {
  progress_.interject(stream, text);
  stopWhenOutputFails();
}

// A stream's fail state stays set until it is cleared, so a write that failed earlier is still
// seen here. Without a campaign there is nothing to stop.
void CampaignOutput::stopWhenOutputFails() {
  if (context_.out.fail() && campaign_ != nullptr) {
    campaign_->stop();
  }
}

// Joins its parts with "; " in a fixed order: other sources, the address, reachability. It reads
// sources_, so the sighting's own source must be in there first, as receiverHeard() sees to.
std::string CampaignOutput::note(const Sighting& sighting) const {
  std::string note;
  const auto add = [&note](const std::string& part) { note += (note.empty() ? "" : "; ") + part; };
  // One note each, however many addresses or MACs there are: a row stays
  // short.
  if (const auto& others = sighting.otherSources; !others.empty()) {
    // The first other source is named and the rest counted: three of them end in "and 2 other
    // addresses".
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

// Rows to be sorted, and csv's in whatever order, wait in held_ with the note as it stands now.
// Nothing of them is shown until showHeldReceivers(), which endList() and endStatus() call.
void CampaignOutput::showReceiver(const ReceiverRecord& receiver, std::string_view note) {
  if (settings_.csv || settings_.order != ReceiverOrder::kHeard) {
    held_.push_back({receiver, std::string(note)});
    return;
  }
  printReceiver(receiver, note);
}

// With json set the receiver is written twice, as a JSON line on standard output and as a row of
// text on the error stream. Both are flushed at once, so that a reader at the other end of a pipe
// need not wait for the next receiver.
void CampaignOutput::printReceiver(const ReceiverRecord& receiver, std::string_view note) {
  if (settings_.json) {
    context_.out << receiverLine(receiver) << std::flush;
  }
  // status' header comes with its first row: none heard, no table.
  if (settings_.command == Command::kStatus && !statusHeaderShown_) {
    text_ << receiverHeader();
    statusHeaderShown_ = true;
  }
  text_ << receiverRow(receiver, note) << std::flush;
  stopWhenOutputFails();
}

void CampaignOutput::showHeldReceivers() {
  const auto key = [this](const HeldReceiver& held) {
    const ReceiverRecord& r = held.receiver;
    switch (settings_.order) {
      case ReceiverOrder::kMac:
        return hyphenatedHex(r.mac);
      case ReceiverOrder::kAddress: {
        // Numerically, as 10.77.0.9 comes before 10.77.0.10.
        std::string bytes(r.address.begin(), r.address.end());
        // std::string compares its bytes as unsigned, so 200 sorts after 100 even where char is
        // signed.
        return bytes;
      }
      case ReceiverOrder::kVersion:
        return r.applicationVersion;
      case ReceiverOrder::kHeard:
        break;
    }
    // Equal keys leave the rows in the order heard, which csv relies on, as its rows come here
    // even when no other order was chosen.
    return std::string();
  };
  // Stable: receivers with the same key keep the order heard.
  std::stable_sort(
      held_.begin(), held_.end(),
      [&key](const HeldReceiver& a, const HeldReceiver& b) { return key(a) < key(b); });
  if (settings_.csv) {
    context_.out << receiverCsvHeader();
  }
  for (const HeldReceiver& held : held_) {
    if (settings_.csv) {
      context_.out << receiverCsvRow(held.receiver);
    } else {
      printReceiver(held.receiver, held.note);
    }
  }
  context_.out << std::flush;
  held_.clear();
}

void CampaignOutput::receiverHeard(const Sighting& sighting, SightingChange change,
                                   const Ipv4Address& source) {
  if (change != SightingChange::kHeardAgain && source != Ipv4Address{}) {
    sources_.add(source, sighting.record.mac);
  }
  if (settings_.command != Command::kList) {
    return;
  }
  // Each receiver when first heard; a MAC heard from a second source
  // again, with that source, as the ambiguity it is.
  if (change == SightingChange::kFirstHeard) {
    showReceiver(sighting.record, note(sighting));
  } else if (change == SightingChange::kNewSource) {
    ReceiverRecord again = sighting.record;
    again.address = source;
    showReceiver(again, "ambiguous: also heard from " + dottedDecimal(sighting.record.address));
  }
}

void CampaignOutput::planned(const CampaignPlan& /*plan*/) {}

bool CampaignOutput::confirm(const CampaignPlan& plan) {
  std::vector<ConfirmedChange> changes;
  for (const PlannedTarget& planned : plan.targets) {
    // Only targets that would change are put to the user, and changeOf() needs the receiver as it
    // was heard.
    if (planned.changing && planned.target.heard) {
      changes.push_back(changeOf(settings_, *planned.target.heard));
    }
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
      // Taken back before anything is sent: a stop during the work must go through the campaign,
      // whose end names the receivers left with part of the image.
      setStopEndsAtOnce(false);
      if (isYes(answer)) {
        return true;
      }
      why = "not confirmed";
      break;
    }
  }
  context_.err << "ktu-fleet: " << commandWord(settings_.command) << ": " << why
               << "; nothing sent\n"
               << std::flush;
  return false;
}

// With a log, a target may begin only once its start record is on the disk. Begin carries no text,
// so the reason for a refusal is kept in notBegunError_, where targetEnded() picks it up.
Begin CampaignOutput::targetBegun(const CampaignTarget& target) {
  if (log_ == nullptr) {
    return Begin::kGo;
  }
  TargetRecord record = recordOf(settings_.command, target.mac, target.heard);
  record.image = facts().image;
  const std::string error = log_->recordStart(record, std::chrono::system_clock::now());
  if (error.empty()) {
    return Begin::kGo;
  }
  notBegunError_ = error + "; nothing sent";
  return Begin::kRefuse;
}

void CampaignOutput::targetProgress(const TargetProgress& progress) {
  const ProgressTarget target{hyphenatedHex(progress.mac), dottedDecimal(progress.address)};
  const Progress shown{
      progress.blocksAnswered, progress.blocksTotal, progress.bytesAnswered,
      std::chrono::duration_cast<std::chrono::milliseconds>(progress.now - progress.started)};
  switch (progress.kind) {
    case TargetProgress::Kind::kAttemptStarted:
      progress_.start(target, progress.blocksTotal, progress.started);
      break;
    case TargetProgress::Kind::kBlockAnswered:
      progress_.update(target, shown, progress.now);
      break;
    case TargetProgress::Kind::kAttemptEnded:
      progress_.finish(target, shown, uploadResultText(progress.upload, progress.again));
      break;
  }
}

Carry CampaignOutput::targetEnded(const TargetEnding& ending) {
  TargetRecord record = recordOf(ending, facts());
  // Status takes a path of its own, past report() and the log. Its row is made only now, so the
  // note takes in the other sources and shared addresses heard up to the target's end.
  if (settings_.command == Command::kStatus) {
    if (const Sighting* sighting =
            campaign_ != nullptr ? campaign_->heard().find(ending.target.mac) : nullptr) {
      showReceiver(sighting->record, note(*sighting));
    }
    if (ending.refused) {
      context_.err << "ktu-fleet: " << hyphenatedHex(ending.target.mac) << ": "
                   << record.error.value_or("") << "\n";
    }
    ends_.push_back(ending.end);
    ++(ending.refused ? failed_ : ok_);
    context_.err << std::flush;
    return Carry::kOn;
  }
  // The start record could not be written and targetBegun() refused: its reason replaces the
  // record's error, the log is not tried again, and the campaign stops.
  if (ending.refused && ending.refused->cause == TargetRefused::Cause::kNotBegun) {
    record.error = notBegunError_;
    reportNotBegun(record);
    return Carry::kStop;
  }
  using Cause = TargetRefused::Cause;
  // Held-back targets still pass through report(), which logs their end; notBegun_ counts them
  // besides, for the summary.
  const bool heldBack = ending.refused && ending.refused->cause == Cause::kHeldBack;
  notBegun_ += heldBack ? 1 : 0;
  // Their cause is said once for all of them.
  const bool causeSaid =
      ending.refused && (ending.refused->cause == Cause::kNotConfirmed || heldBack);
  return report(record, ending.end, ending.unworked, causeSaid) ? Carry::kOn : Carry::kStop;
}

// `causeSaid` keeps back the line per target: confirm() has given the reason for targets not
// confirmed, and campaignEnded() gives it for those held back. Returns false when the log could
// not be written, which makes targetEnded() stop the campaign.
bool CampaignOutput::report(TargetRecord& record, TargetEnd end, Unworked unworked,
                            bool causeSaid) {
  // The log first: what went to a receiver is on the disk before anything
  // else can fail, a closed pipe on standard output among them. It records
  // every target's end, those that were sent nothing among them, but for
  // a dry run's, which leaves no trace.
  bool logged = true;
  if (log_ != nullptr && !settings_.dryRun) {
    const std::string error = log_->record(record, std::chrono::system_clock::now());
    if (!error.empty()) {
      // The target itself may have succeeded, but without its record it counts as failed: ok,
      // error and end change together, so that the counts, the JSON line and the exit status
      // agree.
      record.ok = false;
      record.error = error;
      end = TargetEnd::kFailed;
      logged = false;
    }
  }
  ends_.push_back(end);
  if (record.error && !record.ok && !causeSaid) {
    say(context_.err, "ktu-fleet: " + hyphenatedHex(record.mac) + ": " + printable(*record.error) +
                          (logged ? "" : "; no further receiver is worked") + "\n");
  }
  ++(record.ok ? ok_ : failed_);
  changed_ += record.changed ? 1 : 0;
  retriedAlone_ += record.retriedAlone ? 1 : 0;
  current_ += unworked == Unworked::kCurrent && record.ok ? 1 : 0;
  if (settings_.json) {
    say(context_.out, targetLine(record));
  }
  const std::string lead = hyphenatedHex(record.mac) + " " +
                           dottedDecimal(record.address.value_or(Ipv4Address{})) + " " +
                           std::string(commandWord(record.operation));
  if (unworked == Unworked::kCurrent) {
    say(text_, lead + ": reports " + printable(record.applicationBefore.value_or("")) +
                   " already, nothing sent\n");
  } else if (unworked == Unworked::kDryRun) {
    say(text_, lead + ": dry run, nothing sent\n");
  } else {
    say(text_, targetText(record));
  }
  return logged;
}

// Counts and shows the target as report() does, but leaves the log out, as it has just failed to
// take the start record.
void CampaignOutput::reportNotBegun(TargetRecord& record) {
  say(context_.err, "ktu-fleet: " + hyphenatedHex(record.mac) + ": " + record.error.value_or("") +
                        ", and no further receiver is worked\n");
  ends_.push_back(TargetEnd::kFailed);
  ++failed_;
  if (settings_.json) {
    say(context_.out, targetLine(record));
  }
  say(text_, targetText(record));
}

void CampaignOutput::warning(const CampaignWarning& warning) {
  using Kind = CampaignWarning::Kind;
  switch (warning.kind) {
    case Kind::kListeningStopped:
      context_.err << "ktu-fleet: listening stopped: receive error " << warning.error << "\n";
      break;
    case Kind::kNotProbed:
      context_.err << "ktu-fleet: warning: whether a host answers for "
                   << dottedDecimal(warning.now) << " could not be asked (error "
                   << warning.probe.error << "): only the receivers heard were checked\n"
                   << std::flush;
      break;
    case Kind::kWorkedAtNewAddress:
      say(context_.err, workedAtNewAddressLine(warning.mac, warning.now, warning.before));
      break;
    case Kind::kNeighbourKept:
      context_.err << "ktu-fleet: " << hyphenatedHex(warning.mac)
                   << ": this PC's neighbour entry of " << dottedDecimal(warning.before)
                   << " could not be removed (error " << warning.error
                   << "): unicasts may go to the old MAC until the entry ages\n"
                   << std::flush;
      break;
    // An interim failure: it is said, but neither counted, logged nor put into ends_, since the
    // target gets another try.
    case Kind::kRetryingAlone: {
      const TargetRecord record = recordOf(*warning.ending, facts());
      say(context_.err, "ktu-fleet: " + hyphenatedHex(record.mac) + ": " +
                            printable(record.error.value_or("")) +
                            "; tried again alone after the others\n");
      break;
    }
    case Kind::kPortNotShared:
      say(context_.err, "ktu-fleet: the port could not be shared among the targets (error " +
                            std::to_string(warning.error) + "); nothing sent\n");
      break;
  }
}

void CampaignOutput::sayWhyStopped(std::span<const MacAddress> partial) {
  // When no stop was asked for, the cause is taken to be a failed standard output, for which
  // stopWhenOutputFails() stops the campaign.
  const bool asked = stopAsked();
  std::string line =
      std::string("ktu-fleet: ") + (asked ? "interrupted" : "standard output takes no more");
  if (!partial.empty()) {
    std::string macs;
    std::string list;
    for (const MacAddress& mac : partial) {
      // The same MACs are joined twice: `macs` with ", " for reading, `list` with "," alone, so
      // that it stays one argument of the command line shown.
      if (!macs.empty()) {
        macs.append(", ");
        list.append(",");
      }
      const std::string name = hyphenatedHex(mac);
      macs.append(name);
      list.append(name);
    }
    line += ": " + macs + " may hold part of the image; load " +
            (partial.size() == 1 ? "it" : "them") + " again with 'ktu-fleet load " +
            printable(shellQuoted(settings_.image)) + " --mac " + list + "'";
  }
  say(context_.err, line + "; no further receiver is worked\n");
}

void CampaignOutput::campaignEnded(const CampaignEnding& ending) {
  malformed_ += ending.malformed;
  if (ending.stopped) {
    sayWhyStopped(ending.partial);
  }
  // heldBack is read below only when it is set; a hold-back that kept no target from beginning
  // needs no line.
  if (!ending.heldBack || ending.notBegun.empty()) {
    return;
  }
  const std::string count = std::to_string(ending.notBegun.size()) +
                            (ending.notBegun.size() == 1 ? " receiver" : " receivers");
  switch (*ending.heldBack) {
    case HoldBack::kStop:
      break;  // the stop's line says it
    case HoldBack::kCanary:
      say(context_.err, "ktu-fleet: a canary failed: " + count + " not begun\n");
      break;
    case HoldBack::kThreshold:
      // This cause presupposes that maxFailures was set, as it is read unchecked. With a limit of
      // 2 and five receivers left the line reads "2 targets failed: 5 receivers not begun".
      say(context_.err, "ktu-fleet: " + std::to_string(*settings_.maxFailures) +
                            (*settings_.maxFailures == 1 ? " target" : " targets") +
                            " failed: " + count + " not begun\n");
      break;
  }
}

void CampaignOutput::summarize(std::size_t ok, std::size_t failed) {
  if (settings_.json) {
    // Only a load with parallel above 1 passes the number retried alone; elsewhere nullopt keeps
    // "does not apply" apart from a count of 0.
    const bool parallel = settings_.command == Command::kLoad && settings_.parallel > 1;
    say(context_.out,
        summaryLine(ok, failed, changed_, parallel ? std::optional(retriedAlone_) : std::nullopt,
                    notBegun_, current_));
  }
}

// Held rows come first, so that the lines on shared addresses, the malformed datagrams and the
// count close the list. The exit status follows from the number heard alone.
int CampaignOutput::endList() {
  showHeldReceivers();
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
  const std::size_t heard = campaign_ != nullptr ? campaign_->heard().all().size() : 0;
  text_ << heard << (heard == 1 ? " receiver" : " receivers") << " heard\n" << std::flush;
  // Without a campaign nothing was heard, and there are no MACs to remember.
  if (campaign_ != nullptr) {
    rememberHeardMacs(campaign_->heard().macsByLastHeard());
  }
  summarize(heard, 0);
  const ExitStatus status = listExitStatus(heard);
  if (status != ExitStatus::kSuccess) {
    context_.err << "ktu-fleet: no receiver heard\n" << std::flush;
  }
  return exitCode(status);
}

int CampaignOutput::endStatus() {
  showHeldReceivers();
  summarize(ok_, failed_);
  return exitCode(exitStatusFor(ends_));
}

// With json set the summary is given twice, as a JSON line on standard output and as text on the
// error stream. The exit status is judged from the single ends in ends_, not from the counts.
int CampaignOutput::endWork() {
  summarize(ok_, failed_);
  say(text_, summaryText(ok_, failed_, retriedAlone_, notBegun_, current_));
  return exitCode(exitStatusFor(ends_));
}

}  // namespace ktu::fleet

/*
 * Turns the work on one target into the record and the end that its caller reports. An operation
 * starts from recordOf, hands a SiteWork built from its Work to the matching function in ktu::,
 * and gets an OperationOutcome back. commonError words the ends that operations share, the
 * operation words its own, and resultOf takes an absent error as success. A load comes in two
 * steps: uploadTarget may return a PendingLoad, which confirmTarget finishes later, and both close
 * through loadResultOf. Refusals take another path, from a TargetRefusal through refusalOf to a
 * TargetEnd and its text.
 */
#include "fleet/operations.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "fleet/address-texts.h"
#include "fleet/progress.h"
#include "fleet/request-rows.h"
#include "receiver/discovery.h"
#include "receiver/request-table.h"
#include "receiver/requests.h"
#include "site/addresses.h"
#include "site/operations.h"
#include "site/target-rules.h"

namespace ktu::fleet {
namespace {

using Clock = std::chrono::steady_clock;

// "10 s", "1.5 s", "0.25 s".
std::string secondsText(std::int32_t milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  if (const std::int32_t rest = milliseconds % 1000; rest != 0) {
    // Adding 1000 keeps the leading zeros of the fraction: for 1050 ms the rest is 50, "1050"
    // loses its first digit to give "050", and trimming the end leaves "05", so the text is "1.05
    // s". The rest is not 0 here, so the trim finds a digit to stop at. This holds for times of
    // zero and above.
    std::string fraction = std::to_string(1000 + rest).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text + " s";
}

// A receiver that reports an empty version is recorded as having none, so that the record does not
// carry an empty string as if it were a version.
std::optional<std::string> versionOrNone(const std::string& version) {
  return version.empty() ? std::nullopt : std::optional(version);
}

// Words an exchange that brought no usable reply. Running out of attempts is tested first, because
// the socket error says nothing about that case. A time-out is told with the wait in seconds as
// well as its code; other socket errors have just their number.
std::string exchangeError(const ExchangeResult& exchange, std::int32_t timeoutMs) {
  if (exchange.end == ExchangeResult::End::kTooManyUnrelated) {
    return "no reply among " + std::to_string(AWAIT_ATTEMPTS) + " unrelated datagrams";
  }
  if (exchange.socketError == wsa::kTimedOut) {
    return "no reply in " + secondsText(timeoutMs) + " (receive error " +
           std::to_string(wsa::kTimedOut) + ")";
  }
  return "receive error " + std::to_string(exchange.socketError);
}

// What a reply that does not say done means, for the record's error.
std::string notDoneText(Request request, const ReplyVerdict& verdict) {
  if (verdict.end == ReplyVerdict::End::kRefused) {
    // There is no default here: a refusal outside these four would fall through to the request's
    // own text below.
    switch (verdict.refusal) {
      case ReplyRefusal::kMacLocked:
        return "the receiver's MAC address is locked";
      case ReplyRefusal::kMacRejected:
        return "the receiver refused a MAC address without its maker's prefix";
      case ReplyRefusal::kNoApplication:
        return "no application is installed";
      case ReplyRefusal::kDownloadFailed:
        return "the download failed";
    }
  }
  // Requests without a text of their own are listed and not left to a default, so that a compiler
  // that warns of unhandled enumerators points here when a request is added.
  switch (request) {
    case Request::kErase:
    case Request::kEraseConfig:
      return "the receiver did not confirm the erase";
    case Request::kRun:
    case Request::kSetMac:
    case Request::kSetIp:
    case Request::kLoadBlock:
      break;
  }
  return "unexpected reply";
}

// Sets the flag, the text and the end together, so that they cannot disagree. partialImage and
// blockUnanswered keep their false defaults; loadResultOf sets them afterwards where they apply.
TargetResult failed(TargetRecord record, std::string error) {
  record.ok = false;
  record.error = std::move(error);
  return {std::move(record), TargetEnd::kFailed};
}

TargetResult succeeded(TargetRecord record) {
  record.ok = true;
  return {std::move(record), TargetEnd::kSucceeded};
}

// A reply was taken for a block it did not answer.
constexpr std::string_view OUT_OF_STEP_TEXT = "replies out of step with the blocks";

std::string heldByText(const MacAddress& holder) {
  return "address now held by MAC " + hyphenatedHex(holder);
}

// The closing word of one attempt on the progress line, not the record's error, which loadResultOf
// words. A finished or stopped attempt returns before `retrying` is looked at, so "starting again"
// can follow a failure only. An attempt refused with code 5 that is to be repeated reads "failed:
// 5, starting again".
std::string uploadResultText(const UploadOutcome& outcome, bool retrying) {
  if (outcome.end == UploadOutcome::End::kAllBlocksSent) {
    return outcome.lastBlockConfirmed ? "done" : "not confirmed";
  }
  if (outcome.end == UploadOutcome::End::kStopped) {
    return "interrupted";
  }
  std::string text = "failed";
  if (outcome.end == UploadOutcome::End::kRepliesOutOfStep) {
    text += ": " + std::string(OUT_OF_STEP_TEXT);
    return retrying ? text + ", starting again" : text;
  }
  // A failed exchange reads "no reply" even when lastReplyCode is set, since a code kept there
  // would not belong to the block that went unanswered. An end with neither a failed exchange nor
  // a code stays a plain "failed".
  if (outcome.end != UploadOutcome::End::kExchangeFailed && outcome.lastReplyCode) {
    text += ": " + std::to_string(*outcome.lastReplyCode);
  } else if (outcome.end == UploadOutcome::End::kExchangeFailed) {
    text += ": no reply";
  }
  return retrying ? text + ", starting again" : text;
}

// The separator is put before a name, and only once the text holds one, so a single MAC has no
// comma and an empty span gives an empty string.
std::string macList(std::span<const MacAddress> macs) {
  std::string names;
  for (const MacAddress& mac : macs) {
    names += (names.empty() ? "" : ", ") + hyphenatedHex(mac);
  }
  return names;
}

std::string ipRemedy(const MacAddress& mac) {
  return "give it a proper address with 'ktu-fleet ip --mac " + hyphenatedHex(mac) + " ADDRESS'";
}

// What the work of `command` needs of its target.
TargetNeeds needsOf(Command command, const Settings& settings) {
  TargetNeeds needs;
  // status is the one command that does not ask for a target able to answer.
  needs.answer = command != Command::kStatus;
  // ip is the remedy that the refusals below offer for a receiver without a usable address, so it
  // must not itself require that the target can be reached by unicast.
  needs.unicast = command != Command::kIp;
  // The new address and the new MAC are passed on only for the command they belong to; for the
  // others the needs leave them unset, so the rules have nothing of that kind to check.
  if (command == Command::kIp) {
    needs.newAddress = settings.newAddress;
  }
  if (command == Command::kMac) {
    needs.newMac = settings.newMac;
  }
  return needs;
}

// The refusal of the target `mac` as its end and its short text.
Refusal refusalOf(const TargetRefusal& refused, const MacAddress& mac, const Settings& settings) {
  using Reason = TargetRefusal::Reason;
  // These pieces are built before the switch because several reasons share them. For a reason that
  // does not use them they are simply dropped, and the edge is optional, so it is described only
  // when there is one.
  const std::string address = dottedDecimal(refused.address);
  const std::string moved = "its latest report came from " + dottedDecimal(refused.movedTo) +
                            ", not from " + address + " where it was heard before";
  const std::string edge = refused.edge ? describeEdge(*refused.edge) : std::string();
  switch (refused.reason) {
    case Reason::kAmbiguousMac: {
      std::string sources;
      for (const Ipv4Address& source : refused.sources) {
        sources += (sources.empty() ? "" : " and ") + dottedDecimal(source);
      }
      return {TargetEnd::kRefused,
              "ambiguous: its MAC was heard from " + sources + ", so it is no target"};
    }
    // The one reason that ends as kUnreachable, which statusOf turns into exit status 5; the other
    // reasons end as kRefused and give 4.
    case Reason::kUnreachable: {
      const std::string& name = refused.interfaceName;
      return {TargetEnd::kUnreachable, "heard on " + name +
                                           ", where this PC holds no IPv4 address, so it cannot " +
                                           "answer: give this PC an address on " + name};
    }
    case Reason::kNoAddress:
      return {TargetEnd::kRefused,
              "it has no IPv4 address (its reports come from 0.0.0.0): give it one with "
              "'ktu-fleet ip --mac " +
                  hyphenatedHex(mac) + " ADDRESS'"};
    case Reason::kSubnetEdge:
      return {TargetEnd::kRefused, "its reports come from " + address + ", " + edge +
                                       ", a subnet of this PC, so a request to it would reach "
                                       "every receiver there: " +
                                       ipRemedy(mac)};
    case Reason::kAddressShared:
      return {TargetEnd::kRefused, "ambiguous: " + address + " was heard from " +
                                       macList(refused.macs) + " too, so neither is a target"};
    // The fault lies in the address asked for, not in the target, so the text is made from the
    // settings and not from the address in the refusal.
    case Reason::kNewAddress:
      return {TargetEnd::kRefused, describeRefusal(settings.newAddress, refused.addressRefusal)};
    case Reason::kNewMacTaken:
      return {TargetEnd::kRefused,
              hyphenatedHex(settings.newMac) + " is the MAC address of another receiver heard"};
    // Differs from kAddressShared in time: the other receiver turned up after listening began, so
    // the target may have passed the first check and be refused at its turn.
    case Reason::kSharedSinceListening:
      return {TargetEnd::kRefused, "ambiguous: " + address + " was heard from " +
                                       macList(refused.macs) +
                                       " too since listening began, so it is no target"};
    case Reason::kMovedToNoAddress:
      return {TargetEnd::kRefused, moved + ": it has no address now"};
    case Reason::kMovedToSubnetEdge:
      return {TargetEnd::kRefused, moved + ", " + edge + ": " + ipRemedy(mac)};
    case Reason::kMovedToShared:
      return {TargetEnd::kRefused,
              moved + ", where " + macList(refused.macs) + " was heard too, so it is no target"};
  }
  // Reached only by a value outside the enumeration, since the cases above all return.
  return {TargetEnd::kRefused, "refused"};
}

// The work's view of the engine's: the same endpoint and what was heard.
SiteWork siteWorkOf(const Work& work) {
  // Made anew for each call and not kept. The pointer to the reports is passed on as it is, so it
  // may be null here as in Work.
  return SiteWork{work.endpoint,
                  work.heard,
                  work.reports,
                  std::chrono::milliseconds(work.settings.listenMs),
                  work.settings.timeoutMs,
                  work.reportsArriveElsewhere};
}

// The record's error for the ends that every operation may have; nothing
// for the others, which are the operation's own.
std::optional<std::string> commonError(const OperationOutcome& outcome, Request request,
                                       const Settings& settings) {
  using End = OperationOutcome::End;
  // Nothing returned does not mean success. The ends in the last group include failures that
  // belong to one operation, and resultOf would record those as succeeded if the caller did not
  // word them first.
  switch (outcome.end) {
    case End::kSelectionNotSent:
      return "the selection message could not be sent (error " + std::to_string(outcome.error) +
             ")";
    case End::kTimeoutNotSet:
      return "the receive time-out could not be set (error " + std::to_string(outcome.error) + ")";
    case End::kNoReply:
      return exchangeError(outcome.exchange, settings.timeoutMs);
    case End::kNotDone:
      return notDoneText(request, outcome.verdict);
    case End::kHeldByOther:
      return heldByText(outcome.holder);
    case End::kSucceeded:
    case End::kBlockNoReply:
    case End::kBlockRefused:
    case End::kBlockUnknown:
    case End::kStopped:
    case End::kNotConfirmed:
    case End::kRepliesOutOfStep:
    case End::kNoOwnReport:
    case End::kWrongVersion:
    case End::kOthersMoved:
    case End::kNotHeardAtAddress:
    case End::kNoReportWithNewMac:
      break;
  }
  return std::nullopt;
}

// The facts every operation's record carries.
void noteOutcome(TargetRecord& record, const OperationOutcome& outcome) {
  // Replaces what the record held before, including the attempt count that requestTarget fills in
  // for its early return.
  record.attempts = outcome.attempts;
  record.changed = outcome.changed;
  record.code = outcome.code;
}

// The error alone decides between the two ends, so it has to be complete by the time this is
// called.
TargetResult resultOf(TargetRecord record, std::optional<std::string> error) {
  return error ? failed(std::move(record), std::move(*error)) : succeeded(std::move(record));
}

}  // namespace

// The starting record, also for a target that was never heard: with a null sighting the address
// stays unset, and an ip record then takes a default Ipv4Address as its address before.
TargetRecord recordOf(Command operation, const MacAddress& mac, const Sighting* sighting) {
  TargetRecord record;
  record.mac = mac;
  record.operation = operation;
  if (sighting != nullptr) {
    record.address = sighting->record.address;
  }
  if (operation == Command::kIp) {
    // Every ip object carries the check's keys, a refused one too.
    record.move = MoveRecord{record.address.value_or(Ipv4Address{}), std::nullopt, {}};
  }
  return record;
}

std::optional<Refusal> refusalOfTarget(Command command, const Sighting* sighting,
                                       const Settings& settings, const Sightings& heard) {
  // Has to come first: the rules below take the sighting by reference, and its MAC is read for the
  // text. With listenMs at 10000 the text is "not heard in 10 s".
  if (sighting == nullptr) {
    return Refusal{TargetEnd::kNotHeard, "not heard in " + secondsText(settings.listenMs)};
  }
  // The ktu:: prefix picks the rule in site/, which has the same name as this function but knows
  // nothing of commands or settings; needsOf translates those for it.
  if (const auto refused = ktu::refusalOfTarget(*sighting, heard, needsOf(command, settings))) {
    return refusalOf(*refused, sighting->record.mac, settings);
  }
  return std::nullopt;
}

std::variant<Sighting, Refusal> targetAtItsTurn(const Sighting& heard, const ReportWatch& reports,
                                                std::span<const Subnet> subnets,
                                                const Settings& settings) {
  // Checks the target again just before its work, against the reports that came in since. The
  // sighting returned may hold another address than `heard`, so callers must go on with the
  // returned one.
  auto now = ktu::targetAtItsTurn(heard, reports, subnets);
  if (const auto* refused = std::get_if<TargetRefusal>(&now)) {
    return refusalOf(*refused, heard.record.mac, settings);
  }
  return std::get<Sighting>(std::move(now));
}

namespace {

// load's record of how it ended, its error worded.
TargetResult loadResultOf(TargetRecord record, const OperationOutcome& outcome, const Work& work) {
  // Read before the record is moved away. It serves the text for a missing report, which names the
  // address where the receiver was expected.
  const Ipv4Address address = record.address.value_or(Ipv4Address{});
  noteOutcome(record, outcome);
  // Two layers of absence: no value means that no version was learnt after the load, while an
  // empty string means that an empty one was reported. Both end as no version in the record.
  if (outcome.applicationAfter) {
    record.applicationAfter = versionOrNone(*outcome.applicationAfter);
  }
  record.otherVersions = outcome.otherVersions;
  using End = OperationOutcome::End;
  // Worded first and then overwritten by the load's own ends below. For those commonError returns
  // nothing, so no text is lost.
  std::optional<std::string> error = commonError(outcome, Request::kLoadBlock, work.settings);
  switch (outcome.end) {
    case End::kBlockNoReply:
      error = "block " + std::to_string(outcome.block) + ": " +
              exchangeError(outcome.exchange, work.settings.timeoutMs);
      break;
    case End::kBlockRefused:
      error =
          "the receiver refused block " + std::to_string(outcome.block) + ": the download failed";
      break;
    case End::kBlockUnknown:
      error = "unexpected reply to block " + std::to_string(outcome.block);
      break;
    // Returns at once because this end also sets partialImage: the upload broke off between
    // blocks, and the caller lists such receivers separately.
    case End::kStopped: {
      TargetResult result = failed(std::move(record), "interrupted");
      result.partialImage = true;
      return result;
    }
    case End::kNotConfirmed:
      error = "the receiver did not confirm the download";
      break;
    case End::kRepliesOutOfStep:
      error = std::string(OUT_OF_STEP_TEXT) + " (block " + std::to_string(outcome.block) + ")";
      break;
    case End::kNoOwnReport:
      error = "not confirmed: no report of it from " + dottedDecimal(address) + " in " +
              secondsText(work.settings.listenMs) + " after the upload";
      break;
    // Both versions fall back to an empty string, so a receiver that shows none reads as '' in the
    // text.
    case End::kWrongVersion:
      error = "its application version is now '" + outcome.applicationAfter.value_or("") +
              "', not '" + work.settings.expectVersion.value_or("") + "'";
      break;
    case End::kSucceeded:
    case End::kSelectionNotSent:
    case End::kTimeoutNotSet:
    case End::kNoReply:
    case End::kNotDone:
    case End::kHeldByOther:
    case End::kOthersMoved:
    case End::kNotHeardAtAddress:
    case End::kNoReportWithNewMac:
      break;
  }
  TargetResult result = resultOf(std::move(record), std::move(error));
  // Set for a block without a reply and for no other failure: ParallelRun::take reads it to decide
  // whether the target is loaded again alone.
  result.blockUnanswered = outcome.end == End::kBlockNoReply;
  return result;
}

}  // namespace

std::variant<TargetResult, PendingLoad> uploadTarget(Work& work, const Sighting& target,
                                                     std::span<const std::uint8_t> image,
                                                     const UploadPlan& plan,
                                                     SessionGenerator& sessions) {
  TargetRecord record = recordOf(Command::kLoad, target.record.mac, &target);
  record.image = ImageRecord{plan.name, plan.bytes, plan.sha256};
  record.applicationBefore = versionOrNone(target.record.applicationVersion);

  // Takes its label from the record now, which matters because the record is moved out at the end
  // of this function.
  ProgressDisplay display(work.loadProgress,
                          {hyphenatedHex(record.mac), dottedDecimal(target.record.address)});
  Progress progress;
  Clock::time_point started;
  // The callbacks share `progress`, `started` and `display` by reference. They are locals, so the
  // events must not be used once this function has returned.
  UploadEvents events;
  // Runs again for every retry, so the clock and the counts go back to zero and the new attempt is
  // not shown with the blocks of the one before.
  events.attemptStarted = [&](std::size_t, Clock::time_point now) {
    started = now;
    display.start(plan.blocks, started);
    progress = Progress{0, plan.blocks, 0, std::chrono::milliseconds(0)};
  };
  events.blockAnswered = [&](std::size_t answered, Clock::time_point now) {
    progress.blocksSent = answered;
    // The last block may be only partly filled, so the product is capped at the image size: for an
    // image of two and a half blocks, the third answer counts two and a half blocks' worth of
    // bytes and not three.
    progress.bytesSent = std::min(image.size(), progress.blocksSent * BLOCK_SIZE);
    progress.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
    display.update(progress, now);
    // True asks the upload to stop after this block. An empty function counts as never stopping,
    // and calling it without the test would throw.
    return work.stopping && work.stopping();
  };
  events.attemptEnded = [&](const UploadOutcome& upload, bool again) {
    display.finish(progress, uploadResultText(upload, again));
  };
  events.stopping = work.stopping;
  LoadOptions options;
  options.retries = work.settings.retries;
  options.expectVersion = work.settings.expectVersion;
  SiteWork site = siteWorkOf(work);
  LoadUpload upload = ktu::uploadToTarget(site, target, image, options, sessions, events);
  // A proof means that the blocks are through but the receiver's own report is still awaited, so
  // no success is recorded yet. Without one the load has ended here, whichever way, and its result
  // is made at once.
  if (upload.proof) {
    return PendingLoad{std::move(record), std::move(upload.outcome), *upload.proof};
  }
  return loadResultOf(std::move(record), upload.outcome, work);
}

bool isSettled(const Work& work, const PendingLoad& pending) {
  return ktu::isSettled(siteWorkOf(work), pending.proof);
}

// Takes the pending load by value because it uses it up: outcome and record are moved out of it.
// The options are built from the settings again, as PendingLoad carries none, so the settings must
// be those of the upload.
TargetResult confirmTarget(Work& work, PendingLoad pending) {
  LoadOptions options;
  options.retries = work.settings.retries;
  options.expectVersion = work.settings.expectVersion;
  SiteWork site = siteWorkOf(work);
  const OperationOutcome outcome =
      ktu::confirmLoad(site, std::move(pending.outcome), pending.proof, options);
  return loadResultOf(std::move(pending.record), outcome, work);
}

TargetResult requestTarget(Work& work, const Sighting& target) {
  const Command command = work.settings.command;
  TargetRecord record = recordOf(command, target.record.mac, &target);
  // Counts for the early return below; once the request has been made, noteOutcome puts the real
  // number in its place.
  record.attempts = 1;
  // Only a request that needs nothing but its own port is sent here: the
  // others take the new identity or the image, and have their own work.
  const std::optional<Request> request = requestOf(command);
  // The order matters: rowOf may be asked only when there is a request to dereference. Nothing has
  // been sent when this refuses.
  if (!request || rowOf(*request).payload != Payload::kOwnPort) {
    return failed(std::move(record), "no single request does " + std::string(commandWord(command)));
  }
  SiteWork site = siteWorkOf(work);
  const OperationOutcome outcome = ktu::requestTarget(site, target, *request);
  noteOutcome(record, outcome);
  return resultOf(std::move(record), commonError(outcome, *request, work.settings));
}

TargetResult ipTarget(Work& work, const Sighting& target) {
  const Ipv4Address wanted = work.settings.newAddress;
  TargetRecord record = recordOf(Command::kIp, target.record.mac, &target);
  SiteWork site = siteWorkOf(work);
  const OperationOutcome outcome = ktu::ipTarget(site, target, wanted);
  noteOutcome(record, outcome);
  // Replaces the placeholder from recordOf with what was observed: the address before, the one
  // after if it was heard, and the others that moved.
  record.move = MoveRecord{outcome.addressBefore, outcome.addressAfter, outcome.othersMoved};

  using End = OperationOutcome::End;
  std::optional<std::string> error = commonError(outcome, Request::kSetIp, work.settings);
  // The shared ends have been worded above; these two belong to ip alone. That others moved is an
  // error even though the target itself may have moved as well.
  if (outcome.end == End::kOthersMoved) {
    error = "other receivers obeyed the set-IP message too: " + macList(outcome.othersMoved);
  } else if (outcome.end == End::kNotHeardAtAddress) {
    error =
        "not heard from " + dottedDecimal(wanted) + " in " + secondsText(work.settings.listenMs);
    // A missing reply is added to the text, not put in its place, so the reader learns both that
    // the new address stayed silent and how the exchange ended, for example "; the set-IP message
    // had no answer: no reply in 2 s" and the error code.
    if (!outcome.exchange.accepted()) {
      *error += "; the set-IP message had no answer: " +
                exchangeError(outcome.exchange, work.settings.timeoutMs);
    }
  }
  return resultOf(std::move(record), std::move(error));
}

TargetResult macTarget(Work& work, const Sighting& target) {
  const MacAddress wanted = work.settings.newMac;
  TargetRecord record = recordOf(Command::kMac, target.record.mac, &target);
  SiteWork site = siteWorkOf(work);
  const OperationOutcome outcome =
      ktu::macTarget(site, target, wanted, work.forgetNeighbour, [&](std::int32_t error) {
        // Only a warning: it goes to the progress stream and changes neither the record nor the
        // end. It is written while the work is still going on, so the record named here has not
        // been moved yet.
        work.progress << "ktu-fleet: " << hyphenatedHex(record.mac)
                      << ": this PC's neighbour entry of " << dottedDecimal(target.record.address)
                      << " could not be removed (error " << error
                      << "): unicasts may go to the old MAC until the entry ages\n"
                      << std::flush;
      });
  noteOutcome(record, outcome);
  std::optional<std::string> error = commonError(outcome, Request::kSetMac, work.settings);
  // Names the address held in the outcome's receiver, which is where the new MAC was awaited, and
  // not the one in `target`.
  if (outcome.end == OperationOutcome::End::kNoReportWithNewMac) {
    error = "no report with " + hyphenatedHex(wanted) + " from " +
            dottedDecimal(outcome.receiver.address) + " in " + secondsText(work.settings.listenMs);
  }
  return resultOf(std::move(record), std::move(error));
}

}  // namespace ktu::fleet

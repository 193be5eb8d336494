/*
 * Turns the way a target's turn ended into the record that is written out for it: its facts,
 * whether it succeeded, and a short error text if not. The longer recordOf starts from the shorter
 * one, then takes one of three ways: a refused target gets the text of its refusal, one left
 * unworked counts as done, and a worked one goes through workedError. That function copies the
 * facts of the operation and picks the text by command, falling back on commonError for the ends
 * that operations share. A worked target is ok exactly when no error text came back, so the texts
 * decide success as well as describe failure.
 */
#include "records/target-records.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "receiver/request-table.h"
#include "records/address-texts.h"
#include "site/addresses.h"

namespace ktu {
namespace {

// Turns the empty string that stands for no application into an absent value, which the JSON shows
// as null and not as "".
std::optional<std::string> versionOrNone(const std::string& version) {
  return version.empty() ? std::nullopt : std::optional(version);
}

// The flood of unrelated datagrams is tested first, as it has a text of its own whatever the
// socket error holds. A time-out names the wait, so 1500 ms gives "no reply in 1.5 s"; what
// remains shows its bare error number.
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
  // A refusal with a reason of its own is answered here, whatever the request was; other verdicts
  // go on to the switch below, where only the two erase requests have a particular text.
  if (verdict.end == ReplyVerdict::End::kRefused) {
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

std::string heldByText(const MacAddress& holder) {
  return "address now held by MAC " + hyphenatedHex(holder);
}

// Joins the addresses with ", " between them and none at the ends; an empty list gives an empty
// text.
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

// The text of a rule's refusal of the target `mac`.
std::string ruleText(const TargetRefusal& refused, const MacAddress& mac,
                     const CampaignOptions& options) {
  using Reason = TargetRefusal::Reason;
  const std::string address = dottedDecimal(refused.address);
  // Shared beginning of the three texts about a target that moved: refused.address is where it was
  // heard before, refused.movedTo where its latest report came from.
  const std::string moved = "its latest report came from " + dottedDecimal(refused.movedTo) +
                            ", not from " + address + " where it was heard before";
  // The edge is optional and is described only if present; the two subnet-edge reasons below are
  // the ones that use the text.
  const std::string edge = refused.edge ? describeEdge(*refused.edge) : std::string();
  switch (refused.reason) {
    case Reason::kAmbiguousMac: {
      std::string sources;
      for (const Ipv4Address& source : refused.sources) {
        sources += (sources.empty() ? "" : " and ") + dottedDecimal(source);
      }
      return "ambiguous: its MAC was heard from " + sources + ", so it is no target";
    }
    case Reason::kUnreachable: {
      const std::string& name = refused.interfaceName;
      return "heard on " + name + ", where this PC holds no IPv4 address, so it cannot " +
             "answer: give this PC an address on " + name;
    }
    case Reason::kNoAddress:
      return "it has no IPv4 address (its reports come from 0.0.0.0): give it one with "
             "'ktu-fleet ip --mac " +
             hyphenatedHex(mac) + " ADDRESS'";
    case Reason::kSubnetEdge:
      return "its reports come from " + address + ", " + edge +
             ", a subnet of this PC, so a request to it would reach "
             "every receiver there: " +
             ipRemedy(mac);
    case Reason::kAddressShared:
      return "ambiguous: " + address + " was heard from " + macList(refused.macs) +
             " too, so neither is a target";
    case Reason::kNewAddress:
      return describeRefusal(options.newAddress, refused.addressRefusal);
    case Reason::kNewMacTaken:
      return hyphenatedHex(options.newMac) + " is the MAC address of another receiver heard";
    case Reason::kSharedSinceListening:
      return "ambiguous: " + address + " was heard from " + macList(refused.macs) +
             " too since listening began, so it is no target";
    case Reason::kMovedToNoAddress:
      return moved + ": it has no address now";
    case Reason::kMovedToSubnetEdge:
      return moved + ", " + edge + ": " + ipRemedy(mac);
    case Reason::kMovedToShared:
      return moved + ", where " + macList(refused.macs) + " was heard too, so it is no target";
  }
  // Reached only by a reason that has no case above.
  return "refused";
}

// The record's error for the ends that every operation may have; nothing
// for the others, which are the operation's own.
std::optional<std::string> commonError(const OperationOutcome& outcome, Request request,
                                       const CampaignOptions& options) {
  using End = OperationOutcome::End;
  // No text comes back both for success and for ends that belong to a single operation. A caller
  // must therefore handle its own ends before calling this, since recordOf takes a missing text as
  // success and would mark the target ok.
  switch (outcome.end) {
    case End::kSelectionNotSent:
      return "the selection message could not be sent (error " + std::to_string(outcome.error) +
             ")";
    case End::kTimeoutNotSet:
      return "the receive time-out could not be set (error " + std::to_string(outcome.error) + ")";
    case End::kNoReply:
      return exchangeError(outcome.exchange, options.timeoutMs);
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
  record.attempts = outcome.attempts;
  record.changed = outcome.changed;
  record.code = outcome.code;
}

std::string refusedText(const TargetRefused& refused, const MacAddress& mac,
                        const CampaignOptions& options) {
  using Cause = TargetRefused::Cause;
  switch (refused.cause) {
    case Cause::kNotHeard:
      // The window's count is taken as milliseconds, and 32 bits hold about 24 days of them.
      return "not heard in " + secondsText(static_cast<std::int32_t>(options.listenWindow.count()));
    case Cause::kByRule:
    // A refusal at the target's own turn carries a rule just as an earlier one does, so both share
    // the rule's texts.
    case Cause::kAtItsTurn:
      return ruleText(refused.rule, mac, options);
    case Cause::kAddressAnswered:
      return dottedDecimal(options.newAddress) + " is answered for by the host " +
             hyphenatedHex(refused.probe.answeredBy) +
             (refused.probe.means == AddressProbe::Means::kArp ? " (ARP)" : " (neighbour table)");
    case Cause::kNotConfirmed:
      return "not confirmed";
    case Cause::kNotBegun:
      return "not begun";
    case Cause::kPeerBusy:
      return dottedDecimal(refused.address) + " is worked for another target at the same time";
    case Cause::kConversationShut:
      return "the target's conversation could not be opened (error " +
             std::to_string(refused.error) + "); nothing sent";
  }
  return "refused";
}

// load's error, by how the upload and its proof ended.
std::optional<std::string> loadError(const OperationOutcome& outcome, const Ipv4Address& address,
                                     const CampaignOptions& options) {
  const auto listenMs = static_cast<std::int32_t>(options.listenWindow.count());
  using End = OperationOutcome::End;
  // Handles the ends particular to an upload and its proof; success and the shared ends leave the
  // switch for commonError, which gives no text for success.
  switch (outcome.end) {
    case End::kBlockNoReply:
      return "block " + std::to_string(outcome.block) + ": " +
             exchangeError(outcome.exchange, options.timeoutMs);
    case End::kBlockRefused:
      return "the receiver refused block " + std::to_string(outcome.block) +
             ": the download failed";
    case End::kBlockUnknown:
      return "unexpected reply to block " + std::to_string(outcome.block);
    case End::kStopped:
      return "interrupted";
    case End::kNotConfirmed:
      return "the receiver did not confirm the download";
    case End::kNoOwnReport:
      return "not confirmed: no report of it from " + dottedDecimal(address) + " in " +
             secondsText(listenMs) + " after the upload";
    case End::kWrongVersion:
      // An absent version appears as '' between the quotes, so the sentence stays whole when no
      // application version is known.
      return "its application version is now '" + outcome.applicationAfter.value_or("") +
             "', not '" + options.expectVersion.value_or("") + "'";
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
  return commonError(outcome, Request::kLoadBlock, options);
}

// The record's error of a target worked, and the facts of its operation.
std::optional<std::string> workedError(TargetRecord& record, const OperationOutcome& outcome,
                                       Command command, const CampaignOptions& options) {
  // Used by the ip and mac texts below; loadError works out its own.
  const auto listenMs = static_cast<std::int32_t>(options.listenWindow.count());
  noteOutcome(record, outcome);
  using End = OperationOutcome::End;
  switch (command) {
    case Command::kLoad:
      // Both an outcome without a version and one with an empty version leave the record's field
      // absent.
      if (outcome.applicationAfter) {
        record.applicationAfter = versionOrNone(*outcome.applicationAfter);
      }
      return loadError(outcome, record.address.value_or(Ipv4Address{}), options);
    case Command::kIp: {
      // Replaces the placeholder that recordOf put in, before any return, so that failed
      // operations also show what the check found.
      record.move = MoveRecord{outcome.addressBefore, outcome.addressAfter, outcome.othersMoved};
      if (outcome.end == End::kOthersMoved) {
        return "other receivers obeyed the set-IP message too: " + macList(outcome.othersMoved);
      }
      if (outcome.end == End::kNotHeardAtAddress) {
        std::string error =
            "not heard from " + dottedDecimal(options.newAddress) + " in " + secondsText(listenMs);
        // Two failures can meet here: the target was not heard at the new address, and its request
        // was not accepted. The second is appended, so the reader can tell a lost request from an
        // accepted one that showed no effect.
        if (!outcome.exchange.accepted()) {
          error += "; the set-IP message had no answer: " +
                   exchangeError(outcome.exchange, options.timeoutMs);
        }
        return error;
      }
      return commonError(outcome, Request::kSetIp, options);
    }
    case Command::kMac:
      if (outcome.end == End::kNoReportWithNewMac) {
        return "no report with " + hyphenatedHex(options.newMac) + " from " +
               dottedDecimal(outcome.receiver.address) + " in " + secondsText(listenMs);
      }
      return commonError(outcome, Request::kSetMac, options);
    case Command::kErase:
    case Command::kEraseConfig:
    case Command::kRun:
      // The dereference relies on requestOf giving a request for each of these three commands.
      return commonError(outcome, *requestOf(command), options);
    case Command::kList:
    case Command::kStatus:
    case Command::kDoctor:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::string secondsText(std::int32_t milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  if (const std::int32_t rest = milliseconds % 1000; rest != 0) {
    // Adding 1000 keeps the leading zeros of the fraction: for 1050 ms the rest is 50, 1050 loses
    // its first digit to give "050", and trimming gives "05", so the text is "1.05 s". As the rest
    // is not zero, a digit always survives the trimming. Expects a time that is not negative.
    std::string fraction = std::to_string(1000 + rest).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text + " s";
}

// Starts a record with ok false and no error; the address stays absent if the target was not
// heard.
TargetRecord recordOf(Command operation, const MacAddress& mac,
                      const std::optional<HeardReceiver>& heard) {
  TargetRecord record;
  record.mac = mac;
  record.operation = operation;
  if (heard) {
    record.address = heard->address;
  }
  if (operation == Command::kIp) {
    // Every ip object carries the check's keys, a refused one too.
    record.move = MoveRecord{record.address.value_or(Ipv4Address{}), std::nullopt, {}};
  }
  return record;
}

TargetRecord recordOf(const TargetEnding& ending, const RecordFacts& facts) {
  const CampaignOptions& options = facts.options;
  const Command command = ending.command;
  // What was heard of the target when it was worked takes precedence over the earlier hearing, so
  // the record shows the address in use at that time.
  TargetRecord record =
      recordOf(command, ending.target.mac, ending.worked ? ending.worked : ending.target.heard);
  if (command == Command::kLoad) {
    record.image = facts.image;
  }
  if (ending.refused) {
    record.error = refusedText(*ending.refused, ending.target.mac, options);
    // A target refused on its second turn has already been sent blocks in the parallel upload. Its
    // attempts from then are kept and it counts as changed, although nothing more was done to it.
    if (ending.retriedAlone) {
      record.attempts = ending.attemptsAtOnce;
      record.changed = true;
      record.retriedAlone = true;
    }
    return record;
  }
  // Holds for the unworked endings that return below; a worked target has it set again from its
  // error at the end.
  record.ok = true;
  const std::string heardVersion =
      ending.target.heard ? ending.target.heard->applicationVersion : std::string();
  switch (ending.unworked) {
    case Unworked::kCurrent:
      // Nothing to do: counted as done, and nothing changed.
      record.applicationBefore = options.expectVersion;
      record.applicationAfter = options.expectVersion;
      return record;
    case Unworked::kAtAddressAlready:
      // The record says so: the address before and after the same, and no
      // attempt.
      record.move->addressAfter = options.newAddress;
      return record;
    case Unworked::kDryRun:
      if (command == Command::kLoad) {
        record.applicationBefore = versionOrNone(heardVersion);
      }
      return record;
    case Unworked::kNo:
      break;
  }
  if (!ending.outcome) {
    return record;  // status: nothing worked, nothing to say
  }
  if (command == Command::kLoad) {
    // The version heard when the target was worked is preferred to the earlier one, which may be
    // out of date by then.
    record.applicationBefore =
        versionOrNone(ending.worked ? ending.worked->applicationVersion : heardVersion);
  }
  // Must come before the additions below, because it assigns attempts and changed from the outcome
  // and would overwrite them. With 3 attempts in the parallel upload and 2 alone, the record is
  // first set to 2 and then raised to 5.
  std::optional<std::string> error = workedError(record, *ending.outcome, command, options);
  if (ending.retriedAlone) {
    record.attempts += ending.attemptsAtOnce;
    record.changed = true;
    record.retriedAlone = true;
  }
  record.ok = !error;
  record.error = std::move(error);
  return record;
}

}  // namespace ktu

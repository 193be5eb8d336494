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
#include "site/target-rules.h"

namespace ktu::fleet {
namespace {

using Clock = std::chrono::steady_clock;

// "10 s", "1.5 s", "0.25 s".
std::string secondsText(std::int32_t milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  if (const std::int32_t rest = milliseconds % 1000; rest != 0) {
    std::string fraction = std::to_string(1000 + rest).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text + " s";
}

std::optional<std::string> versionOrNone(const std::string& version) {
  return version.empty() ? std::nullopt : std::optional(version);
}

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

// Broadcasts the selection message with the target's MAC, by the way its
// reports came, and gives every reply after it the time-out of --timeout.
// Returns an error text when the message could not be sent.
std::optional<std::string> select(Work& work, const Receiver& receiver) {
  if (const std::int32_t sent = broadcastSelection(work.endpoint, receiver); isSocketError(sent)) {
    return "the selection message could not be sent (error " + std::to_string(sent) + ")";
  }
  if (const std::int32_t set = work.endpoint.setReceiveTimeout(work.settings.timeoutMs); set != 0) {
    return "the receive time-out could not be set (error " + std::to_string(set) + ")";
  }
  return std::nullopt;
}

std::chrono::milliseconds listenWindow(const Settings& settings) {
  return std::chrono::milliseconds(settings.listenMs);
}

TargetResult failed(TargetRecord record, std::string error) {
  record.ok = false;
  record.error = std::move(error);
  return {std::move(record), TargetEnd::kFailed};
}

TargetResult succeeded(TargetRecord record) {
  record.ok = true;
  return {std::move(record), TargetEnd::kSucceeded};
}

// The next status report from `address` that carries `mac`, within the
// listen window; nothing when none came.
std::optional<ReceiverRecord> awaitReport(Work& work, const std::string& address,
                                          const MacAddress& mac) {
  Sightings after(std::vector(work.heard.interfaces().begin(), work.heard.interfaces().end()));
  std::optional<ReceiverRecord> found;
  listenForReports(work.endpoint, listenWindow(work.settings), after,
                   [&](const Sighting& sighting, SightingChange, const Datagram& report) {
                     if (sighting.record.mac == mac && report.peerAddress == address) {
                       found = sighting.record;
                       return true;
                     }
                     return false;
                   });
  return found;
}

// What was heard of the address a target was worked at, from its turn on.
struct AfterWork {
  std::optional<ReceiverRecord> own;  // its own report, the first after the work
  std::optional<MacAddress> holder;   // another MAC reported from that address
};

std::uint64_t turnMark(const Work& work) {
  return work.reports != nullptr ? work.reports->taken() : 0;
}

// Another MAC heard from `address` since the mark `turn`, if any.
std::optional<MacAddress> holderSince(const Work& work, const Ipv4Address& address,
                                      const MacAddress& mac, std::uint64_t turn) {
  if (work.reports == nullptr) {
    return std::nullopt;
  }
  const std::vector<MacAddress> others = work.reports->othersFrom(address, mac, turn);
  return others.empty() ? std::nullopt : std::optional(others.front());
}

// Listens for the target's own report: its MAC, from `address` or naming
// `address` as its own. A report from `address` with another MAC, since
// the turn or in the window, ends the listening: that receiver holds it.
AfterWork awaitOwnReport(Work& work, const Ipv4Address& address, const MacAddress& mac,
                         std::uint64_t turn) {
  AfterWork found;
  found.holder = holderSince(work, address, mac, turn);
  if (found.holder) {
    return found;
  }
  Sightings after(std::vector(work.heard.interfaces().begin(), work.heard.interfaces().end()));
  listenForReports(work.endpoint, listenWindow(work.settings), after,
                   [&](const Sighting& sighting, SightingChange, const Datagram& report) {
                     const Ipv4Address source =
                         parseIpv4(report.peerAddress).value_or(Ipv4Address{});
                     if (sighting.record.mac == mac) {
                       if (source == address || sighting.record.reportedIp == address) {
                         found.own = sighting.record;
                         return true;
                       }
                       return false;
                     }
                     if (source == address) {
                       found.holder = sighting.record.mac;
                       return true;
                     }
                     return false;
                   });
  return found;
}

std::string heldByText(const MacAddress& holder) {
  return "address now held by MAC " + hyphenatedHex(holder);
}

std::string uploadResultText(const UploadOutcome& outcome, bool retrying) {
  if (outcome.end == UploadOutcome::End::kAllBlocksSent) {
    return outcome.lastBlockConfirmed ? "done" : "not confirmed";
  }
  if (outcome.end == UploadOutcome::End::kStopped) {
    return "interrupted";
  }
  std::string text = "failed";
  if (outcome.end != UploadOutcome::End::kExchangeFailed && outcome.lastReplyCode) {
    text += ": " + std::to_string(*outcome.lastReplyCode);
  } else if (outcome.end == UploadOutcome::End::kExchangeFailed) {
    text += ": no reply";
  }
  return retrying ? text + ", starting again" : text;
}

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
  needs.answer = command != Command::kStatus;
  needs.unicast = command != Command::kIp;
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
    case Reason::kNewAddress:
      return {TargetEnd::kRefused, describeRefusal(settings.newAddress, refused.addressRefusal)};
    case Reason::kNewMacTaken:
      return {TargetEnd::kRefused,
              hyphenatedHex(settings.newMac) + " is the MAC address of another receiver heard"};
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
  return {TargetEnd::kRefused, "refused"};
}

// After a set-IP to `wanted`: every receiver but `target` now heard from
// `wanted`, or heard from an address other than the one it had before.
std::vector<MacAddress> othersThatMoved(const Sightings& before, const Sightings& after,
                                        const MacAddress& target, const Ipv4Address& wanted) {
  std::vector<MacAddress> moved;
  const auto note = [&moved](const MacAddress& mac) {
    if (std::find(moved.begin(), moved.end(), mac) == moved.end()) {
      moved.push_back(mac);
    }
  };
  for (const Sighting& other : after.all()) {
    if (other.record.mac != target && other.heardFrom(wanted)) {
      note(other.record.mac);
    }
  }
  for (const Sighting& earlier : before.all()) {
    const Sighting* now = after.find(earlier.record.mac);
    if (earlier.record.mac != target && now != nullptr &&
        (now->record.address != earlier.record.address || now->ambiguous())) {
      note(earlier.record.mac);
    }
  }
  return moved;
}

}  // namespace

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
  if (sighting == nullptr) {
    return Refusal{TargetEnd::kNotHeard, "not heard in " + secondsText(settings.listenMs)};
  }
  if (const auto refused = ktu::refusalOfTarget(*sighting, heard, needsOf(command, settings))) {
    return refusalOf(*refused, sighting->record.mac, settings);
  }
  return std::nullopt;
}

std::variant<Sighting, Refusal> targetAtItsTurn(const Sighting& heard, const ReportWatch& reports,
                                                std::span<const Subnet> subnets,
                                                const Settings& settings) {
  auto now = ktu::targetAtItsTurn(heard, reports, subnets);
  if (const auto* refused = std::get_if<TargetRefusal>(&now)) {
    return refusalOf(*refused, heard.record.mac, settings);
  }
  return std::get<Sighting>(std::move(now));
}

TargetResult loadTarget(Work& work, const Sighting& target, std::span<const std::uint8_t> image,
                        const UploadPlan& plan, SessionGenerator& sessions) {
  const std::uint64_t turn = turnMark(work);
  TargetRecord record = recordOf(Command::kLoad, target.record.mac, &target);
  record.image = ImageRecord{plan.name, plan.bytes, plan.sha256};
  record.applicationBefore = versionOrNone(target.record.applicationVersion);
  Receiver receiver = target.receiver;
  if (auto error = select(work, receiver)) {
    return failed(std::move(record), std::move(*error));
  }

  ProgressDisplay display(work.progress, work.progressIsTerminal, hyphenatedHex(record.mac));
  UploadOutcome outcome;
  Progress progress;
  for (int attempt = 1;; ++attempt) {
    record.attempts = attempt;
    const Clock::time_point started = Clock::now();
    display.start(plan.blocks, started);
    progress = Progress{0, plan.blocks, 0, std::chrono::milliseconds(0)};
    record.changed = true;
    outcome = uploadFirmware(
        work.endpoint, receiver, image, sessions.next(),
        [&](std::size_t blockIndex, std::uint16_t) {
          const Clock::time_point now = Clock::now();
          progress.blocksSent = blockIndex + 1;
          progress.bytesSent = std::min(image.size(), progress.blocksSent * BLOCK_SIZE);
          progress.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
          display.update(progress, now);
          return work.stopping && work.stopping() ? UploadStep::kStop : UploadStep::kGoOn;
        });
    // Only a reply that did not come is tried again: a code that refuses
    // would refuse again. Nothing is tried again once a stop is asked.
    const bool again = outcome.end == UploadOutcome::End::kExchangeFailed &&
                       attempt <= work.settings.retries && !(work.stopping && work.stopping());
    display.finish(progress, uploadResultText(outcome, again));
    if (!again) {
      break;
    }
  }

  record.code = outcome.lastReplyCode;
  switch (outcome.end) {
    case UploadOutcome::End::kExchangeFailed:
      return failed(std::move(record),
                    "block " + std::to_string(progress.blocksSent + 1) + ": " +
                        exchangeError(outcome.exchange, work.settings.timeoutMs));
    case UploadOutcome::End::kDownloadFailed:
      return failed(std::move(record), "the receiver refused block " +
                                           std::to_string(progress.blocksSent) +
                                           ": the download failed");
    case UploadOutcome::End::kUnknownReply:
      return failed(std::move(record),
                    "unexpected reply to block " + std::to_string(progress.blocksSent));
    case UploadOutcome::End::kStopped: {
      TargetResult result = failed(std::move(record), "interrupted");
      result.partialImage = true;
      return result;
    }
    case UploadOutcome::End::kAllBlocksSent:
      break;
  }
  if (!outcome.lastBlockConfirmed) {
    return failed(std::move(record), "the receiver did not confirm the download");
  }

  // The replies came from the address, and say nothing of whose they are:
  // the target's own report there proves that the image went to it.
  const AfterWork after = awaitOwnReport(work, target.record.address, record.mac, turn);
  if (after.holder) {
    return failed(std::move(record), heldByText(*after.holder));
  }
  if (!after.own) {
    return failed(std::move(record), "not confirmed: no report of it from " +
                                         dottedDecimal(target.record.address) + " in " +
                                         secondsText(work.settings.listenMs) + " after the upload");
  }
  record.applicationAfter = versionOrNone(after.own->applicationVersion);
  if (const auto& expected = work.settings.expectVersion) {
    if (after.own->applicationVersion != *expected) {
      return failed(std::move(record), "its application version is now '" +
                                           after.own->applicationVersion + "', not '" + *expected +
                                           "'");
    }
  }
  return succeeded(std::move(record));
}

TargetResult requestTarget(Work& work, const Sighting& target) {
  const std::uint64_t turn = turnMark(work);
  const Command command = work.settings.command;
  TargetRecord record = recordOf(command, target.record.mac, &target);
  record.attempts = 1;
  Receiver receiver = target.receiver;
  if (auto error = select(work, receiver)) {
    return failed(std::move(record), std::move(*error));
  }
  // Only a request that needs nothing but its own port is sent here: the
  // others take the new identity or the image, and have their own work.
  const std::optional<Request> request = requestOf(command);
  if (!request || rowOf(*request).payload != Payload::kOwnPort) {
    return failed(std::move(record), "no single request does " + std::string(commandWord(command)));
  }
  record.changed = true;
  const RequestOutcome outcome = sendRequest(work.endpoint, receiver, *request);
  if (!outcome.exchange.accepted()) {
    return failed(std::move(record), exchangeError(outcome.exchange, work.settings.timeoutMs));
  }
  record.code = outcome.replyCode;
  if (const ReplyVerdict verdict = judgeReply(*request, outcome.replyCode); !verdict.done()) {
    return failed(std::move(record), notDoneText(*request, verdict));
  }
  // A reply names nobody: another MAC reported from the address meanwhile
  // may have been the one that did it.
  if (const auto holder = holderSince(work, target.record.address, record.mac, turn)) {
    return failed(std::move(record), heldByText(*holder));
  }
  return succeeded(std::move(record));
}

TargetResult ipTarget(Work& work, const Sighting& target) {
  const Ipv4Address wanted = work.settings.newAddress;
  TargetRecord record = recordOf(Command::kIp, target.record.mac, &target);
  record.attempts = 1;
  MoveRecord move;
  move.addressBefore = target.record.address;
  Receiver receiver = target.receiver;
  if (auto error = select(work, receiver)) {
    record.move = std::move(move);
    return failed(std::move(record), std::move(*error));
  }
  record.changed = true;
  const RequestOutcome outcome =
      sendRequest(work.endpoint, receiver, Request::kSetIp, addressArgument(wanted));
  if (outcome.exchange.accepted()) {
    record.code = outcome.replyCode;
  }

  // The message names nobody: whoever obeyed it now reports from the new
  // address. Listen until the target is heard there and every other
  // receiver has been heard again, or the window ends.
  Sightings after(std::vector(work.heard.interfaces().begin(), work.heard.interfaces().end()));
  const auto everyoneHeard = [&] {
    const Sighting* moved = after.find(target.record.mac);
    if (moved == nullptr || !moved->heardFrom(wanted)) {
      return false;
    }
    return std::all_of(
        work.heard.all().begin(), work.heard.all().end(),
        [&](const Sighting& other) { return after.find(other.record.mac) != nullptr; });
  };
  listenForReports(
      work.endpoint, listenWindow(work.settings), after,
      [&](const Sighting&, SightingChange, const Datagram&) { return everyoneHeard(); });

  const Sighting* moved = after.find(target.record.mac);
  const bool targetMoved = moved != nullptr && moved->heardFrom(wanted);
  if (moved != nullptr) {
    move.addressAfter = targetMoved ? wanted : moved->record.address;
  }
  move.othersMoved = othersThatMoved(work.heard, after, target.record.mac, wanted);
  const std::size_t othersMoved = move.othersMoved.size();
  record.move = std::move(move);
  if (othersMoved > 0) {
    std::string names;
    for (const MacAddress& mac : record.move->othersMoved) {
      names += (names.empty() ? "" : ", ") + hyphenatedHex(mac);
    }
    return failed(std::move(record), "other receivers obeyed the set-IP message too: " + names);
  }
  if (!targetMoved) {
    std::string error =
        "not heard from " + dottedDecimal(wanted) + " in " + secondsText(work.settings.listenMs);
    if (!outcome.exchange.accepted()) {
      error += "; the set-IP message had no answer: " +
               exchangeError(outcome.exchange, work.settings.timeoutMs);
    }
    return failed(std::move(record), std::move(error));
  }
  return succeeded(std::move(record));
}

TargetResult macTarget(Work& work, const Sighting& target) {
  const MacAddress wanted = work.settings.newMac;
  TargetRecord record = recordOf(Command::kMac, target.record.mac, &target);
  record.attempts = 1;
  Receiver receiver = target.receiver;
  if (auto error = select(work, receiver)) {
    return failed(std::move(record), std::move(*error));
  }
  record.changed = true;
  const RequestOutcome outcome =
      sendRequest(work.endpoint, receiver, Request::kSetMac, macArgument(wanted));
  if (!outcome.exchange.accepted()) {
    return failed(std::move(record), exchangeError(outcome.exchange, work.settings.timeoutMs));
  }
  record.code = outcome.replyCode;
  if (const ReplyVerdict verdict = judgeReply(Request::kSetMac, outcome.replyCode);
      !verdict.done()) {
    return failed(std::move(record), notDoneText(Request::kSetMac, verdict));
  }

  // The PC's neighbour entry still names the old MAC: without this, every
  // unicast to the receiver would go to a MAC that no longer answers until
  // the entry ages.
  if (work.forgetNeighbour) {
    const std::int32_t forgotten =
        work.forgetNeighbour(receiver.path.interfaceIndex, hostOrderOf(target.record.address));
    if (forgotten != 0) {
      work.progress << "ktu-fleet: " << hyphenatedHex(record.mac)
                    << ": this PC's neighbour entry of " << dottedDecimal(target.record.address)
                    << " could not be removed (error " << forgotten
                    << "): unicasts may go to the old MAC until the entry ages\n"
                    << std::flush;
    }
  }
  if (!awaitReport(work, receiver.address, wanted)) {
    return failed(std::move(record), "no report with " + hyphenatedHex(wanted) + " from " +
                                         receiver.address + " in " +
                                         secondsText(work.settings.listenMs));
  }
  return succeeded(std::move(record));
}

}  // namespace ktu::fleet

/*
 * Turns status reports into one entry per MAC and runs the timed receive loop that supplies them.
 * listenForReports filters each datagram by port and length, gives it to Sightings::take and
 * passes the resulting entry to the handler. take looks the entry up through a map from MAC to
 * position, or appends one while there is room, then refreshes what follows the latest report.
 * Entries are only ever appended, so the positions in the map stay right, while a pointer to an
 * entry may dangle after the next append.
 */
#include "site/sightings.h"

#include <algorithm>
#include <utility>

#include "receiver/discovery.h"
#include "site/addresses.h"

namespace ktu {

bool Sighting::heardFrom(const Ipv4Address& address) const {
  return record.address == address ||
         std::find(otherSources.begin(), otherSources.end(), address) != otherSources.end();
}

Sightings::Sightings(std::vector<HostInterface> interfaces) : interfaces_(std::move(interfaces)) {}

void Sightings::keepAlways(std::span<const MacAddress> macs) {
  keptAlways_.insert(macs.begin(), macs.end());
}

// Only the interfaces and the MACs carry over: entries, counters and the numbering of reports
// start afresh.
Sightings Sightings::listeningAgain() const {
  Sightings again(interfaces_);
  again.keptAlways_ = keptAlways_;
  for (const Sighting& sighting : heard_) {
    again.keptAlways_.insert(sighting.record.mac);
  }
  return again;
}

const Sighting* Sightings::take(Endpoint& endpoint, const Datagram& report,
                                SightingChange& change) {
  const StatusReport read = readStatusReport(report.payload, report.received());
  const Ipv4Address source = report.peerAddress;

  Sighting* found = nullptr;
  if (const auto known = indexOf_.find(read.macAddress); known != indexOf_.end()) {
    found = &heard_[known->second];
  }
  if (found == nullptr) {
    // The limit is tested only for a MAC without an entry. MACs in keptAlways_ pass it, so heard_
    // can grow beyond kMostKept by as many as those.
    if (heard_.size() >= kMostKept && !keptAlways_.contains(read.macAddress)) {
      ++droppedReports_;
      if (droppedMacs_.size() < kMostKept) {
        droppedMacs_.insert(read.macAddress);
      }
      return nullptr;
    }
    // The position is taken before the append: with 3 entries kept, the map stores 3, the index
    // the new one gets. Appending first would store 4.
    indexOf_.emplace(read.macAddress, heard_.size());
    found = &heard_.emplace_back();
    found->record.mac = read.macAddress;
    found->record.address = source;
    found->receiver = receiverOfReport(endpoint, report);
    change = SightingChange::kFirstHeard;
  } else if (!found->heardFrom(source) && found->otherSources.size() < kMostOtherSources) {
    // One MAC from many addresses is as ambiguous after a few as after
    // thousands: the sources beyond are taken as heard again.
    found->otherSources.push_back(source);
    change = SightingChange::kNewSource;
  } else {
    change = SightingChange::kHeardAgain;
    // Only a report from the entry's first address updates its send path; one from a further
    // source leaves it alone.
    if (source == found->record.address) {
      learnSendPath(endpoint, report, found->receiver.path);
    }
  }

  Sighting& sighting = *found;
  ++sighting.reports;
  // Raised before it is stored, so the first report taken gets 1 and no two entries hold the same
  // number. Dropped reports return earlier and use none.
  sighting.lastReport = ++taken_;
  sighting.record.reportedIp = read.ipAddress;
  sighting.record.bootloaderVersion = std::string(read.bootloaderVersion);
  sighting.record.applicationVersion = std::string(read.applicationVersion);
  sighting.record.downloadStatus = read.downloadStatus;
  // Interface name and reachability are settled by the first report; a later one that arrives on
  // another interface does not change them.
  if (change == SightingChange::kFirstHeard) {
    // Where the platform does not tell the interface, nothing is known
    // against the receiver: it is taken as reachable.
    if (const HostInterface* heardOn = interfaceOf(interfaces_, report.arrivalInterface)) {
      sighting.record.interfaceName = heardOn->name;
      sighting.reachable = !heardOn->ipv4Addresses.empty();
    }
  }
  return &sighting;
}

std::vector<MacAddress> Sightings::macsByLastHeard() const {
  std::vector<const Sighting*> order;
  order.reserve(heard_.size());
  for (const Sighting& sighting : heard_) {
    order.push_back(&sighting);
  }
  // Pointers are sorted rather than entries, which must keep their places because indexOf_ holds
  // positions in heard_.
  std::sort(order.begin(), order.end(),
            [](const Sighting* a, const Sighting* b) { return a->lastReport < b->lastReport; });
  std::vector<MacAddress> macs;
  macs.reserve(order.size());
  for (const Sighting* sighting : order) {
    macs.push_back(sighting->record.mac);
  }
  return macs;
}

const Sighting* Sightings::find(const MacAddress& mac) const {
  const auto found = indexOf_.find(mac);
  return found == indexOf_.end() ? nullptr : &heard_[found->second];
}

bool isStatusReport(const Datagram& datagram) {
  return datagram.peerPort == PORT_STATUS && datagram.received() >= STATUS_REPORT_LENGTH;
}

ListenEnd listenForReports(Endpoint& endpoint, std::chrono::milliseconds window,
                           Sightings& sightings, const ReportHandler& onReport) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so time spent in the handler or on malformed datagrams counts against the window
  // instead of extending it.
  const Clock::time_point end = Clock::now() + window;
  Datagram report;
  ListenEnd ended;
  for (;;) {
    // Rounded up: 0.3 ms left gives a wait of 1 ms, where rounding down would give 0 and end the
    // listening early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) {
      return ended;
    }
    static_cast<void>(endpoint.setReceiveTimeout(static_cast<std::int32_t>(left.count())));
    const std::int32_t result = endpoint.receive(report);
    if (result == wsa::kTimedOut) {
      return ended;
    }
    if (isSocketError(result)) {
      // An oversized datagram is somebody else's; anything else ends the
      // listening with what was heard so far.
      if (result == wsa::kMessageTooLong) {
        ++ended.malformed;
        continue;
      }
      ended.socketError = result;
      return ended;
    }
    if (!isStatusReport(report)) {
      ++ended.malformed;
      continue;
    }
    SightingChange change = SightingChange::kHeardAgain;
    const Sighting* sighting = sightings.take(endpoint, report, change);
    // A dropped report gives null and never reaches the handler. With an empty handler the
    // listening runs until the window or a socket error ends it.
    if (sighting != nullptr && onReport && onReport(*sighting, change, report)) {
      ended.stoppedEarly = true;
      return ended;
    }
  }
}

// Index 0 stands for an unknown interface and matches none. The result points into the caller's
// own list and lives no longer than that.
const HostInterface* interfaceOf(std::span<const HostInterface> interfaces, std::uint32_t index) {
  if (index == 0) {
    return nullptr;
  }
  const auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                  [&](const HostInterface& i) { return i.index == index; });
  return found == interfaces.end() ? nullptr : &*found;
}

}  // namespace ktu

// What was heard on the segment: one entry per MAC, in the order first
// heard, and the listening that fills it. Bounded: a flood of reports from
// made-up MACs must not grow the program without end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "link/datagram.h"
#include "link/endpoint.h"
#include "link/host-network.h"
#include "receiver/protocol.h"
#include "receiver/receiver.h"

namespace ktu {

// A receiver as its reports give it.
struct HeardReceiver {
  MacAddress mac{};
  Ipv4Address address{};     // where its reports came from: where it answers
  Ipv4Address reportedIp{};  // the report's own ipAddress
  std::string bootloaderVersion;
  std::string applicationVersion;  // empty: not installed
  std::uint16_t downloadStatus = 0;
  std::string interfaceName;  // where it was heard; empty when unknown
};

// One receiver, known by its MAC.
struct Sighting {
  // As its latest report gave it; `address` is where it was first heard from.
  HeardReceiver record;
  // Further source addresses its MAC was heard from: then it is ambiguous.
  std::vector<Ipv4Address> otherSources;
  // The engine's view of it: where it answers and the way back there.
  Receiver receiver;
  // Whether this PC holds an IPv4 address on the interface it was heard
  // on; without one, nothing it sends back can reach this PC.
  bool reachable = true;
  std::size_t reports = 0;
  std::uint64_t lastReport = 0;  // the latest report's place among all taken

  [[nodiscard]] bool ambiguous() const { return !otherSources.empty(); }
  [[nodiscard]] bool hasAddress() const { return record.address != Ipv4Address{}; }
  [[nodiscard]] bool heardFrom(const Ipv4Address& address) const;
};

// What a report did to the sightings.
enum class SightingChange { kFirstHeard, kNewSource, kHeardAgain };

class Sightings {
 public:
  // The most MACs kept: far more than a segment holds receivers, and a
  // megabyte or two. Once as many are kept, the reports of a MAC not kept
  // yet are dropped and counted, and those kept are still updated: what
  // was heard before a flood stays.
  static constexpr std::size_t kMostKept = 4096;
  // The most further sources kept of one MAC.
  static constexpr std::size_t kMostOtherSources = 16;

  // `interfaces`: this PC's, to name where each receiver was heard.
  explicit Sightings(std::vector<HostInterface> interfaces);

  // MACs whose reports are never dropped, beyond kMostKept: the targets
  // named on the command line.
  void keepAlways(std::span<const MacAddress> macs);

  // A new listening on the same interfaces, in which every MAC heard here
  // and every one kept always is kept always: a later listening for a
  // target is never filled up by a flood of others.
  [[nodiscard]] Sightings listeningAgain() const;

  // Takes one status report that `endpoint` received. Returns the sighting
  // it made or updated, which stays valid until the next take(); null when
  // the report was dropped.
  const Sighting* take(Endpoint& endpoint, const Datagram& report, SightingChange& change);

  [[nodiscard]] const Sighting* find(const MacAddress& mac) const;
  [[nodiscard]] std::span<const Sighting> all() const { return heard_; }
  [[nodiscard]] std::span<const HostInterface> interfaces() const { return interfaces_; }
  // The MACs kept, in the order last heard, the latest last.
  [[nodiscard]] std::vector<MacAddress> macsByLastHeard() const;
  // How many reports were dropped, of how many MACs not kept.
  [[nodiscard]] std::size_t droppedReports() const { return droppedReports_; }
  [[nodiscard]] std::size_t droppedMacs() const { return droppedMacs_.size(); }

 private:
  std::vector<HostInterface> interfaces_;
  std::vector<Sighting> heard_;
  std::map<MacAddress, std::size_t> indexOf_;  // into heard_
  std::set<MacAddress> keptAlways_;
  std::size_t droppedReports_ = 0;
  std::uint64_t taken_ = 0;
  // Bounded too: counted only up to kMostKept, as "more than" that.
  std::set<MacAddress> droppedMacs_;
};

// Called after each report taken, with the sighting it made or updated;
// returning true ends the listening.
using ReportHandler =
    std::function<bool(const Sighting& sighting, SightingChange change, const Datagram& report)>;

struct ListenEnd {
  bool stoppedEarly = false;     // the handler ended it
  std::int32_t socketError = 0;  // a receive failed other than by its time-out
  // Datagrams that were no status report: from a port other than the
  // reports' own, or shorter than a report.
  std::size_t malformed = 0;
};

// Whether a datagram that came to this PC's port is a status report by
// its source port and length: a shorter one would read as a receiver of
// MAC 00-00-00-00-00-00.
bool isStatusReport(const Datagram& datagram);

// Listens for status reports for `window` at most, each receive bounded by
// what is left of it. What is no status report is counted and dropped. Leaves the
// endpoint's receive time-out at what it set last: set it again before an
// exchange.
ListenEnd listenForReports(Endpoint& endpoint, std::chrono::milliseconds window,
                           Sightings& sightings, const ReportHandler& onReport);

// The interface `index` names among `interfaces`; null when none does.
const HostInterface* interfaceOf(std::span<const HostInterface> interfaces, std::uint32_t index);

}  // namespace ktu

/*
 * Remembers the newest status report heard from each MAC, and from each pair of MAC and source
 * address. WatchingEndpoint passes calls on to the endpoint it wraps and hands each datagram
 * received or discarded to take(), which numbers it and files it in both lists. latestOf() and
 * othersFrom() search those lists, and the running number lets a caller ask only for what came
 * after a given point.
 */
#include "fleet/report-watch.h"

#include <algorithm>

#include "fleet/addresses.h"
#include "receiver/discovery.h"

namespace ktu::fleet {

void ReportWatch::take(Endpoint& endpoint, const Datagram& report) {
  // A datagram too short to be a report carries no MAC to go by.
  if (report.peerPort != PORT_STATUS || report.received() < STATUS_REPORT_LENGTH) {
    return;
  }
  const StatusReport read = readStatusReport(report.payload, report.received());
  // A peer address that does not parse becomes Ipv4Address{}, so such reports share one source.
  HeardReport heard{++taken_, read.macAddress,
                    parseIpv4(report.peerAddress).value_or(Ipv4Address{}), read.ipAddress,
                    receiverOfReport(endpoint, report)};
  const auto keep = [&heard](std::vector<HeardReport>& reports, auto same) {
    // Overwriting in place keeps one entry per sender however often it reports; the list stays in
    // the order senders were first heard.
    const auto found = std::find_if(reports.begin(), reports.end(), same);
    if (found == reports.end()) {
      reports.push_back(heard);
    } else {
      *found = heard;
    }
  };
  keep(latestByMac_, [&heard](const HeardReport& r) { return r.mac == heard.mac; });
  keep(latestBySource_,
       [&heard](const HeardReport& r) { return r.mac == heard.mac && r.source == heard.source; });
}

std::optional<HeardReport> ReportWatch::latestOf(const MacAddress& mac) const {
  const auto found = std::find_if(latestByMac_.begin(), latestByMac_.end(),
                                  [&mac](const HeardReport& r) { return r.mac == mac; });
  if (found == latestByMac_.end()) {
    return std::nullopt;
  }
  return *found;
}

std::vector<MacAddress> ReportWatch::othersFrom(const Ipv4Address& address, const MacAddress& mac,
                                                std::uint64_t since) const {
  std::vector<MacAddress> others;
  for (const HeardReport& report : latestBySource_) {
    // Strictly later: with `since` 7, report 7 is left out and 8 counts.
    if (report.source == address && report.mac != mac && report.order > since) {
      others.push_back(report.mac);
    }
  }
  return others;
}

std::int32_t WatchingEndpoint::receive(Datagram& record) {
  const std::int32_t result = inner_.receive(record);
  if (!isSocketError(result)) {
    watch_.take(inner_, record);
  }
  return result;
}

int WatchingEndpoint::discardQueued() {
  return inner_.discardQueuedShowing(
      [this](const Datagram& dropped) { watch_.take(inner_, dropped); });
}

}  // namespace ktu::fleet

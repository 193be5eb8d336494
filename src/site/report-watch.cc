#include "site/report-watch.h"

#include <utility>

#include "site/addresses.h"

namespace ktu {

void ReportWatch::take(const Datagram& report) {
  // A datagram too short to be a report carries no MAC to go by.
  if (report.peerPort != PORT_STATUS || report.received() < STATUS_REPORT_LENGTH) {
    return;
  }
  const StatusReport read = readStatusReport(report.payload, report.received());
  // The way back as the report came, without the system call that may
  // fill in a local address the platform did not tell: that choice is left
  // to the routing table, and no report costs more than its reading.
  Receiver receiver{report.peerAddress, read.macAddress, {}};
  if (report.arrivalInterface != 0) {
    receiver.path = SendPath{report.arrivalInterface, report.arrivalAddress};
  }
  HeardReport heard{++taken_, read.macAddress, report.peerAddress, read.ipAddress, receiver};
  latestByMac_.insert_or_assign(heard.mac, heard);
  latestBySource_.insert_or_assign(std::pair(heard.source, heard.mac), heard);
}

std::optional<HeardReport> ReportWatch::latestOf(const MacAddress& mac) const {
  const auto found = latestByMac_.find(mac);
  if (found == latestByMac_.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::vector<MacAddress> ReportWatch::othersFrom(const Ipv4Address& address, const MacAddress& mac,
                                                std::uint64_t since) const {
  std::vector<MacAddress> others;
  // The entries of one source lie together, in the order of their MACs.
  for (auto it = latestBySource_.lower_bound(std::pair(address, MacAddress{}));
       it != latestBySource_.end() && it->first.first == address; ++it) {
    const HeardReport& report = it->second;
    if (report.mac != mac && report.order > since) {
      others.push_back(report.mac);
    }
  }
  return others;
}

std::int32_t WatchingEndpoint::receive(Datagram& record) {
  const std::int32_t result = inner_.receive(record);
  if (!isSocketError(result)) {
    watch_.take(record);
  }
  return result;
}

int WatchingEndpoint::discardQueued() {
  return inner_.discardQueuedShowing([this](const Datagram& dropped) { watch_.take(dropped); });
}

}  // namespace ktu

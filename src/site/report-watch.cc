/*
 * Status reports are read from the datagrams that pass through the watching endpoint and filed
 * under one mutex: by MAC, by source and MAC, and with the proofs they may fulfil. Each gets a
 * running number, so a caller can note the count as a mark, do its work, and later ask only for
 * what came after. A proof must be awaited before the report that should fulfil it is taken, since
 * earlier reports are not searched.
 */
#include "site/report-watch.h"

#include <algorithm>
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
  const std::scoped_lock lock(mutex_);
  // Numbered under the lock, so the order matches the order of filing. The first report gets 1,
  // which is why a mark of 0 lets every report through.
  HeardReport heard{++taken_,
                    read.macAddress,
                    report.peerAddress,
                    read.ipAddress,
                    receiver,
                    std::string(read.applicationVersion),
                    std::chrono::steady_clock::now()};
  // Keys sort by MAC first, so the search starts at this MAC's lowest address and walks on until
  // the MAC changes. One report can count for several awaited addresses, as its source and the
  // address it names may differ.
  for (auto it = proofs_.lower_bound(std::pair(heard.mac, Ipv4Address{}));
       it != proofs_.end() && it->first.first == heard.mac; ++it) {
    const Ipv4Address& address = it->first.second;
    if (heard.source == address || heard.reportedIp == address) {
      it->second.take(heard);
    }
  }
  bool dropped = false;
  if (auto known = latestByMac_.find(heard.mac); known != latestByMac_.end()) {
    known->second = heard;
  } else if (latestByMac_.size() < kMostKept || keptBeyondBound(heard.mac)) {
    latestByMac_.emplace(heard.mac, heard);
  } else {
    dropped = true;
  }
  const auto pair = std::pair(heard.source, heard.mac);
  if (auto known = latestBySource_.find(pair); known != latestBySource_.end()) {
    known->second = heard;
  } else if (latestBySource_.size() < kMostKept || keptBeyondBound(heard.mac)) {
    latestBySource_.emplace(pair, heard);
  } else {
    dropped = true;
  }
  // A report that neither map had room for still counts once.
  if (dropped) {
    ++dropped_;
  }
  // Wakes every waiter, as each may hold a different mark. A dropped report wakes them too, since
  // it has raised the count.
  tookOne_.notify_all();
}

// Called with the mutex already held; locking it here again would deadlock.
bool ReportWatch::keptBeyondBound(const MacAddress& mac) const {
  if (keptAlways_.contains(mac)) {
    return true;
  }
  const auto awaited = proofs_.lower_bound(std::pair(mac, Ipv4Address{}));
  return awaited != proofs_.end() && awaited->first.first == mac;
}

void ReportWatch::keepAlways(std::span<const MacAddress> macs) {
  const std::scoped_lock lock(mutex_);
  keptAlways_.insert(macs.begin(), macs.end());
}

std::uint64_t ReportWatch::droppedReports() const {
  const std::scoped_lock lock(mutex_);
  return dropped_;
}

std::uint64_t ReportWatch::taken() const {
  const std::scoped_lock lock(mutex_);
  return taken_;
}

bool ReportWatch::awaitReportAfter(std::uint64_t since,
                                   std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before any waiting, so a report taken between reading the mark and
  // this call returns true at once, even when the deadline has passed.
  return tookOne_.wait_until(lock, deadline, [&] { return taken_ > since; });
}

std::optional<HeardReport> ReportWatch::latestOf(const MacAddress& mac) const {
  const std::scoped_lock lock(mutex_);
  const auto found = latestByMac_.find(mac);
  if (found == latestByMac_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void ReportWatch::AwaitedProof::take(const HeardReport& heard) {
  // The first match stays the proof. Awaiting "2.1" and hearing 2.0, 2.0, 2.1, 2.0 keeps the third
  // report as proof and lists 2.0 once. With no version awaited, the first 2.0 is the proof, and
  // only a different version is listed.
  const bool proves = !proof && (!version || heard.applicationVersion == *version);
  if (proves) {
    proof = heard;
    return;
  }
  const std::string& shown = heard.applicationVersion;
  if ((!proof || shown != proof->applicationVersion) &&
      std::find(otherVersions.begin(), otherVersions.end(), shown) == otherVersions.end()) {
    otherVersions.push_back(shown);
  }
}

void ReportWatch::awaitProof(const MacAddress& mac, const Ipv4Address& address,
                             std::optional<std::string> version) {
  const std::scoped_lock lock(mutex_);
  // Awaiting the same pair again starts afresh: a proof and versions gathered before are
  // discarded.
  proofs_.insert_or_assign(std::pair(mac, address), AwaitedProof{std::move(version), {}, {}});
}

std::vector<std::string> ReportWatch::otherVersionsOf(const MacAddress& mac,
                                                      const Ipv4Address& address) const {
  const std::scoped_lock lock(mutex_);
  const auto found = proofs_.find(std::pair(mac, address));
  return found == proofs_.end() ? std::vector<std::string>{} : found->second.otherVersions;
}

std::optional<HeardReport> ReportWatch::proofOf(const MacAddress& mac,
                                                const Ipv4Address& address) const {
  const std::scoped_lock lock(mutex_);
  const auto found = proofs_.find(std::pair(mac, address));
  if (found == proofs_.end()) {
    return std::nullopt;
  }
  // Still empty while nothing has proved it, so the caller can't tell that from a pair that is not
  // awaited.
  return found->second.proof;
}

void ReportWatch::forgetProof(const MacAddress& mac, const Ipv4Address& address) {
  const std::scoped_lock lock(mutex_);
  // Also ends the exemption from the bound that the awaited proof gave this MAC, unless another
  // address or the always-kept set still grants it.
  proofs_.erase(std::pair(mac, address));
}

std::vector<MacAddress> ReportWatch::othersFrom(const Ipv4Address& address, const MacAddress& mac,
                                                std::uint64_t since) const {
  const std::scoped_lock lock(mutex_);
  std::vector<MacAddress> others;
  // The entries of one source lie together, in the order of their MACs.
  for (auto it = latestBySource_.lower_bound(std::pair(address, MacAddress{}));
       it != latestBySource_.end() && it->first.first == address; ++it) {
    const HeardReport& report = it->second;
    // Only the latest report of each pair is kept, and that is enough: if any came after the mark,
    // the latest did. With a mark of 5, a MAC last heard as 5 is left out and one heard as 6 is
    // included.
    if (report.mac != mac && report.order > since) {
      others.push_back(report.mac);
    }
  }
  return others;
}

std::int32_t WatchingEndpoint::receive(Datagram& record) {
  const std::int32_t result = inner_.receive(record);
  // After an error there is no received datagram to show to the watch.
  if (!isSocketError(result)) {
    watch_.take(record);
  }
  return result;
}

int WatchingEndpoint::discardQueued() {
  // Goes through the showing variant with an empty callback, as the inner endpoint's plain discard
  // would not hand the dropped reports to the watch.
  return discardQueuedShowing({});
}

int WatchingEndpoint::discardQueuedShowing(const std::function<void(const Datagram&)>& dropped) {
  return inner_.discardQueuedShowing([this, &dropped](const Datagram& record) {
    watch_.take(record);
    if (dropped) {
      dropped(record);
    }
  });
}

}  // namespace ktu

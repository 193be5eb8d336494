// Every status report that reaches the program from the first listening to
// the last target: those the listening takes, and those that come during
// an exchange, which the exchange passes over or drops unread. The checks
// at each target's turn and after its work read them here. Safe to use
// from several threads: targets uploaded at once read it while the one
// that reads the socket feeds it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "link/datagram.h"
#include "link/endpoint.h"
#include "receiver/protocol.h"
#include "receiver/receiver.h"

namespace ktu {

// One report, as far as the checks need it.
struct HeardReport {
  std::uint64_t order = 0;  // counted from 1 in the order taken
  MacAddress mac{};
  Ipv4Address source{};
  Ipv4Address reportedIp{};
  Receiver receiver;  // where it answers, by the way this report came
  std::string applicationVersion;
  std::chrono::steady_clock::time_point taken;  // when the program read it
};

class ReportWatch {
 public:
  // The most MACs, and pairs of source and MAC, kept: once as many are,
  // a report of a MAC (or pair) not kept yet is dropped and counted, and
  // those kept are still updated. Never dropped: the MACs kept always and
  // those whose proof is awaited.
  static constexpr std::size_t kMostKept = 4096;

  // MACs never dropped: the targets named on the command line.
  void keepAlways(std::span<const MacAddress> macs);
  // How many reports were dropped so far.
  [[nodiscard]] std::uint64_t droppedReports() const;

  // Takes `report`, a datagram received, when it is a status report.
  void take(const Datagram& report);

  // How many reports were taken so far: a mark for othersFrom.
  [[nodiscard]] std::uint64_t taken() const;
  // Waits until a report is taken after the mark `since`, or until
  // `deadline`. Returns whether one was.
  bool awaitReportAfter(std::uint64_t since, std::chrono::steady_clock::time_point deadline) const;
  // The latest report that carried `mac`; nothing when none did.
  [[nodiscard]] std::optional<HeardReport> latestOf(const MacAddress& mac) const;
  // From now on, the first report that proves `mac` at `address` (its
  // MAC, from that address or naming it as its own) is kept for proofOf:
  // later ones may come after the proof's window. With `version`, only a
  // report that shows it proves; the versions of those before it are kept.
  // Without, the versions of those after it that show another are kept.
  void awaitProof(const MacAddress& mac, const Ipv4Address& address,
                  std::optional<std::string> version = std::nullopt);
  // That report, once taken.
  [[nodiscard]] std::optional<HeardReport> proofOf(const MacAddress& mac,
                                                   const Ipv4Address& address) const;
  // The other versions its reports showed, as awaitProof says, each once
  // in the order first heard.
  [[nodiscard]] std::vector<std::string> otherVersionsOf(const MacAddress& mac,
                                                         const Ipv4Address& address) const;
  void forgetProof(const MacAddress& mac, const Ipv4Address& address);
  // Every MAC but `mac` that a report from `address` carried after the
  // mark `since` (0: since listening began), each once.
  [[nodiscard]] std::vector<MacAddress> othersFrom(const Ipv4Address& address,
                                                   const MacAddress& mac,
                                                   std::uint64_t since = 0) const;

 private:
  mutable std::mutex mutex_;  // all below
  mutable std::condition_variable tookOne_;
  std::uint64_t taken_ = 0;
  // The latest report of each MAC, and of each pair of source and MAC;
  // maps, as a flood of MACs must not make each report cost more.
  std::map<MacAddress, HeardReport> latestByMac_;
  std::map<std::pair<Ipv4Address, MacAddress>, HeardReport> latestBySource_;
  struct AwaitedProof {
    std::optional<std::string> version;  // the one that proves; none: any
    std::optional<HeardReport> proof;
    std::vector<std::string> otherVersions;
    void take(const HeardReport& heard);
  };
  std::map<std::pair<MacAddress, Ipv4Address>, AwaitedProof> proofs_;
  std::set<MacAddress> keptAlways_;
  std::uint64_t dropped_ = 0;

  // Whether a report of `mac` may add an entry beyond the bound.
  [[nodiscard]] bool keptBeyondBound(const MacAddress& mac) const;
};

// An Endpoint in front of another that shows every status report it takes
// in to a ReportWatch, the queued ones that an exchange drops included.
class WatchingEndpoint final : public Endpoint {
 public:
  // Both are the caller's and must outlive this.
  WatchingEndpoint(Endpoint& inner, ReportWatch& watch) : inner_(inner), watch_(watch) {}

  std::int32_t open(std::uint16_t localPort, std::int32_t receiveTimeoutMs) override {
    return inner_.open(localPort, receiveTimeoutMs);
  }
  std::int32_t setReceiveTimeout(std::int32_t milliseconds) override {
    return inner_.setReceiveTimeout(milliseconds);
  }
  std::int32_t receive(Datagram& record) override;
  int discardQueued() override;
  // Each dropped datagram goes to the watch, then to `dropped`.
  int discardQueuedShowing(const std::function<void(const Datagram&)>& dropped) override;
  std::optional<SendPath> sendPathOf(const Datagram& received) override {
    return inner_.sendPathOf(received);
  }
  std::int32_t send(const Datagram& record, const SendPath& path) override {
    return inner_.send(record, path);
  }
  std::int32_t broadcast(const Datagram& record, const SendPath& path) override {
    return inner_.broadcast(record, path);
  }

 private:
  Endpoint& inner_;
  ReportWatch& watch_;
};

}  // namespace ktu

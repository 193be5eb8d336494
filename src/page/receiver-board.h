// The receivers heard since serve began, as the page's table shows them:
// kept from the listening's thread, read from the server's.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "receiver/protocol.h"
#include "site/sightings.h"

namespace ktu::page {

// A receiver not heard for this long is shown as silent: three times the
// longest a receiver may go without a report.
inline constexpr std::chrono::seconds kSilentAfter{30};

class ReceiverBoard {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes what the listening made of one report, heard at `now`.
  // Returns the receiver's object for the event streams.
  std::string take(const Sighting& sighting, Clock::time_point now);

  // Every receiver, in the order first heard: a JSON array of the
  // receiver objects that --json writes, each followed by what the table
  // shows beside it: "seconds_since_heard", "silent", "also_heard_from"
  // (other source addresses: ambiguous), "reachable" (this PC holds an
  // IPv4 address on its interface).
  [[nodiscard]] std::string json(Clock::time_point now) const;

  // The receivers heard within `window` before `now`, in the order first
  // heard, as the latest report left each.
  [[nodiscard]] std::vector<Sighting> heardWithin(Clock::duration window,
                                                  Clock::time_point now) const;

  // The MACs heard, in the order first heard.
  [[nodiscard]] std::vector<MacAddress> macs() const;

 private:
  struct Row {
    HeardReceiver record;
    std::vector<Ipv4Address> otherSources;
    bool reachable = true;
    Clock::time_point lastHeard;
  };
  [[nodiscard]] static std::string rowJson(const Row& row, Clock::time_point now);

  mutable std::mutex mutex_;
  std::vector<MacAddress> order_;
  std::map<MacAddress, Row> rows_;
};

}  // namespace ktu::page

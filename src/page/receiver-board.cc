/*
 * Keeps the latest report of each receiver by MAC, with a separate list for the order of first
 * hearing. One mutex covers both: each public method takes it, and the private row writer runs
 * with it held. Rows are not removed, so each MAC in the list has its row.
 */
#include "page/receiver-board.h"

#include <nlohmann/json.hpp>

#include "records/json-lines.h"

namespace ktu::page {

using Json = nlohmann::ordered_json;

std::string ReceiverBoard::rowJson(const Row& row, Clock::time_point now) {
  Json object = Json::parse(receiverLine(row.record));
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - row.lastHeard);
  // An age of 2500 ms is shown as 2.5. A receiver last heard exactly 30 seconds ago already counts
  // as silent.
  object["seconds_since_heard"] = static_cast<double>(since.count()) / 1000.0;
  object["silent"] = since >= kSilentAfter;
  Json others = Json::array();
  for (const Ipv4Address& address : row.otherSources) {
    others.push_back(dottedDecimal(address));
  }
  object["also_heard_from"] = others;
  object["reachable"] = row.reachable;
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ReceiverBoard::take(const Sighting& sighting, Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  auto [place, inserted] = rows_.try_emplace(sighting.record.mac);
  // Only a new MAC joins the order; a repeated report overwrites its row and keeps its place.
  if (inserted) {
    order_.push_back(sighting.record.mac);
  }
  Row& row = place->second;
  row.record = sighting.record;
  row.otherSources = sighting.otherSources;
  row.reachable = sighting.reachable;
  row.lastHeard = now;
  return rowJson(row, now);
}

std::string ReceiverBoard::json(Clock::time_point now) const {
  const std::lock_guard lock(mutex_);
  std::string array = "[";
  for (const MacAddress& mac : order_) {
    if (array.size() > 1) {
      array += ",";
    }
    array += rowJson(rows_.at(mac), now);
  }
  return array + "]";
}

std::vector<Sighting> ReceiverBoard::heardWithin(Clock::duration window,
                                                 Clock::time_point now) const {
  const std::lock_guard lock(mutex_);
  std::vector<Sighting> heard;
  for (const MacAddress& mac : order_) {
    const Row& row = rows_.at(mac);
    // The edge counts: with a window of 10 seconds, a receiver heard exactly 10 seconds ago is
    // included.
    if (now - row.lastHeard <= window) {
      Sighting sighting;
      sighting.record = row.record;
      sighting.otherSources = row.otherSources;
      sighting.reachable = row.reachable;
      heard.push_back(std::move(sighting));
    }
  }
  return heard;
}

std::vector<MacAddress> ReceiverBoard::macs() const {
  const std::lock_guard lock(mutex_);
  return order_;
}

}  // namespace ktu::page

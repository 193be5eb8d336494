// A flood of status reports from made-up MACs: what is heard is bounded,
// what was heard before the flood stays and is still updated, the targets
// named are never dropped, and what was dropped is counted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "receiver/protocol.h"
#include "scripted-endpoint.h"
#include "site/report-watch.h"
#include "site/sightings.h"

namespace ktu {
namespace {

constexpr MacAddress kBefore{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0a};  // heard before the flood
constexpr MacAddress kNamed{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0b};   // first heard after it
constexpr MacAddress kLate{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0c};    // neither
constexpr std::size_t kFloodMacs = 5000;                           // more than either keeps

std::vector<std::uint8_t> reportBytes(const MacAddress& mac, std::string_view application) {
  std::vector<std::uint8_t> bytes(STATUS_REPORT_LENGTH);
  writeStatusReport(bytes, "BL 1.04", mac, {10, 77, 0, 10}, application, 0);
  return bytes;
}

MacAddress floodMac(std::size_t i) {
  return {0x02,
          0xff,
          0,
          static_cast<std::uint8_t>(i >> 16U),
          static_cast<std::uint8_t>(i >> 8U),
          static_cast<std::uint8_t>(i)};
}

// kBefore, the flood, then kBefore again with a new version, kNamed and kLate.
std::vector<std::pair<MacAddress, std::string_view>> floodOrder() {
  std::vector<std::pair<MacAddress, std::string_view>> order{{kBefore, "APP 1.0"}};
  for (std::size_t i = 0; i < kFloodMacs; ++i) {
    order.emplace_back(floodMac(i), "APP 9.9");
  }
  order.insert(order.end(), {{kBefore, "APP 2.0"}, {kNamed, "APP 1.0"}, {kLate, "APP 1.0"}});
  return order;
}

TEST(FloodBoundTest, SightingsKeepWhatCameFirstAndTheNamedTargets) {
  test::ScriptedEndpoint endpoint;
  for (const auto& [mac, application] : floodOrder()) {
    endpoint.script(test::datagram("10.77.0.10", PORT_STATUS, reportBytes(mac, application)));
  }
  endpoint.script(test::timeOut());
  Sightings heard({});
  heard.keepAlways(std::span(&kNamed, 1));
  listenForReports(endpoint, std::chrono::seconds(10), heard, {});

  EXPECT_EQ(heard.all().size(), Sightings::kMostKept + 1);  // the named one beyond
  ASSERT_NE(heard.find(kBefore), nullptr);
  EXPECT_EQ(heard.find(kBefore)->record.applicationVersion, "APP 2.0");
  EXPECT_NE(heard.find(kNamed), nullptr);
  EXPECT_EQ(heard.find(kLate), nullptr);
  EXPECT_NE(heard.find(floodMac(Sightings::kMostKept - 2)), nullptr);  // the last kept
  EXPECT_EQ(heard.find(floodMac(Sightings::kMostKept - 1)), nullptr);
  EXPECT_EQ(heard.droppedReports(), kFloodMacs - (Sightings::kMostKept - 1) + 1);
  EXPECT_EQ(heard.droppedMacs(), heard.droppedReports());
  // By the order last heard, the receiver heard again after the flood
  // comes after the flood's MACs: the file of heard MACs keeps it.
  const std::vector<MacAddress> latest = heard.macsByLastHeard();
  ASSERT_EQ(latest.size(), heard.all().size());
  EXPECT_EQ(latest.front(), floodMac(0));
  EXPECT_EQ(std::vector(latest.end() - 2, latest.end()), (std::vector{kBefore, kNamed}));

  // A listening after, for a target's proof, is not filled up by the
  // flood: every MAC heard before is kept in it.
  Sightings after = heard.listeningAgain();
  test::ScriptedEndpoint again;
  for (std::size_t i = 0; i < kFloodMacs; ++i) {
    again.script(test::datagram("10.77.0.10", PORT_STATUS,
                                reportBytes(floodMac(kFloodMacs + i), "APP 9.9")));
  }
  again.script(test::datagram("10.77.0.10", PORT_STATUS, reportBytes(kBefore, "APP 3.0")));
  again.script(test::timeOut());
  listenForReports(again, std::chrono::seconds(10), after, {});
  ASSERT_NE(after.find(kBefore), nullptr);
  EXPECT_EQ(after.find(kBefore)->record.applicationVersion, "APP 3.0");
  EXPECT_EQ(after.all().size(), Sightings::kMostKept + 1);
}

TEST(FloodBoundTest, TheReportWatchKeepsWhatCameFirstTheNamedAndTheAwaited) {
  constexpr MacAddress kAwaited{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0d};
  ReportWatch watch;
  watch.keepAlways(std::span(&kNamed, 1));
  watch.awaitProof(kAwaited, {10, 77, 0, 10});
  auto order = floodOrder();
  order.emplace_back(kAwaited, "APP 2.0");
  for (const auto& [mac, application] : order) {
    Datagram report;
    report.peerAddress = {10, 77, 0, 10};
    report.peerPort = PORT_STATUS;
    const std::vector<std::uint8_t> bytes = reportBytes(mac, application);
    std::copy(bytes.begin(), bytes.end(), report.payload.begin());
    report.length = static_cast<std::int32_t>(bytes.size());
    watch.take(report);
  }
  EXPECT_EQ(watch.taken(), order.size());  // every report counts as taken
  ASSERT_TRUE(watch.latestOf(kBefore));
  EXPECT_EQ(watch.latestOf(kBefore)->applicationVersion, "APP 2.0");
  EXPECT_TRUE(watch.latestOf(kNamed));
  EXPECT_FALSE(watch.latestOf(kLate));
  ASSERT_TRUE(watch.proofOf(kAwaited, {10, 77, 0, 10}));
  EXPECT_EQ(watch.proofOf(kAwaited, {10, 77, 0, 10})->applicationVersion, "APP 2.0");
  // Those kept at the address: kBefore, the flood's first, and kAwaited.
  EXPECT_EQ(watch.othersFrom({10, 77, 0, 10}, kNamed).size(), ReportWatch::kMostKept + 1);
  // The flood beyond the first kMostKept - 1, and kLate.
  EXPECT_EQ(watch.droppedReports(), kFloodMacs - (ReportWatch::kMostKept - 1) + 1);
}

}  // namespace
}  // namespace ktu

// Listening and its sightings, alone on the scripted endpoint: one entry per
// MAC, a MAC heard from a second address ambiguous, the interface that
// decides whether it can answer, and what is no report dropped.
#include "site/sightings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <vector>

#include "receiver/protocol.h"
#include "scripted-endpoint.h"

namespace ktu {
namespace {

using test::datagram;
using test::timeOut;

constexpr MacAddress kMacA{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0a};
constexpr MacAddress kMacB{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0b};
constexpr std::uint32_t kLan = 2;   // holds 10.77.0.1
constexpr std::uint32_t kBare = 3;  // holds no IPv4 address

// The source address and the address written in the report are given apart, so that a test can
// make them differ.
test::Event reportFrom(std::string_view from, const MacAddress& mac, const Ipv4Address& ip,
                       std::uint32_t interface = kLan, std::string_view application = "APP 1.0") {
  std::vector<std::uint8_t> bytes(STATUS_REPORT_LENGTH);
  writeStatusReport(bytes, "BL 1.04", mac, ip, application, 0);
  return datagram(from, PORT_STATUS, bytes, interface, 0x0A4D0001);
}

// Both members last for the whole test, so a second listen() goes on with the events left unread
// and the sightings already made.
class SightingsTest : public ::testing::Test {
 protected:
  ListenEnd listen(const ReportHandler& onReport = {}) {
    return listenForReports(endpoint_, std::chrono::seconds(10), sightings_, onReport);
  }
  test::ScriptedEndpoint endpoint_;
  // kBare is known by name but has empty address lists, which is what makes a receiver heard on it
  // unreachable.
  Sightings sightings_{{{kLan, "eth0", {0x0A4D0001}, {24}}, {kBare, "eth1", {}, {}}}};
};

TEST_F(SightingsTest, OneEntryPerMacInTheOrderFirstHeardWithItsLatestReport) {
  // B comes first although its MAC is the higher, which tells the order first heard from an order
  // by MAC. Its second report raises reports to 2 and replaces APP 1.0 with APP 2.0, but B stays
  // at index 0.
  endpoint_.script({reportFrom("10.77.0.11", kMacB, {10, 77, 0, 11}),
                    reportFrom("10.77.0.10", kMacA, {10, 77, 0, 10}),
                    reportFrom("10.77.0.11", kMacB, {10, 77, 0, 11}, kLan, "APP 2.0"), timeOut()});
  const ListenEnd end = listen();
  // Running into the time-out is the ordinary end: neither an early stop nor a socket error.
  EXPECT_FALSE(end.stoppedEarly);
  EXPECT_EQ(end.socketError, 0);
  ASSERT_EQ(sightings_.all().size(), 2U);
  const Sighting& first = sightings_.all()[0];
  EXPECT_EQ(first.record.mac, kMacB);
  EXPECT_EQ(first.record.applicationVersion, "APP 2.0");
  EXPECT_EQ(first.record.interfaceName, "eth0");
  EXPECT_EQ(first.reports, 2U);
  EXPECT_FALSE(first.ambiguous());
  EXPECT_EQ(sightings_.all()[1].record.address, (Ipv4Address{10, 77, 0, 10}));
}

TEST_F(SightingsTest, AMacHeardFromASecondAddressIsAmbiguousAndKeepsItsFirst) {
  std::vector<SightingChange> changes;
  endpoint_.script({reportFrom("10.77.0.10", kMacA, {10, 77, 0, 10}),
                    reportFrom("10.77.0.99", kMacA, {10, 77, 0, 10}),
                    reportFrom("10.77.0.10", kMacA, {10, 77, 0, 10}), timeOut()});
  listen([&](const Sighting&, SightingChange change, const Datagram&) {
    changes.push_back(change);
    // False keeps the listening going; true would end it at the first report.
    return false;
  });
  EXPECT_EQ(changes, (std::vector{SightingChange::kFirstHeard, SightingChange::kNewSource,
                                  SightingChange::kHeardAgain}));
  const Sighting* sighting = sightings_.find(kMacA);
  ASSERT_NE(sighting, nullptr);
  EXPECT_TRUE(sighting->ambiguous());
  EXPECT_EQ(sighting->record.address, (Ipv4Address{10, 77, 0, 10}));
  EXPECT_TRUE(sighting->heardFrom({10, 77, 0, 99}));
  EXPECT_FALSE(sighting->heardFrom({10, 77, 0, 98}));
}

TEST_F(SightingsTest, OnlyAnInterfaceWithAnAddressMakesAReceiverReachable) {
  endpoint_.script({reportFrom("10.77.0.10", kMacA, {10, 77, 0, 10}, kLan),
                    reportFrom("10.88.0.11", kMacB, {10, 88, 0, 11}, kBare), timeOut()});
  listen();
  EXPECT_TRUE(sightings_.find(kMacA)->reachable);
  // An unreachable receiver is still kept as a sighting, with its interface named.
  EXPECT_FALSE(sightings_.find(kMacB)->reachable);
  EXPECT_EQ(sightings_.find(kMacB)->record.interfaceName, "eth1");
}

TEST_F(SightingsTest, WhatIsNoReportIsCountedAndDropped) {
  // One byte short of a report. The next datagram comes from PORT_RUN instead of PORT_STATUS; both
  // are counted, and the listening goes on to B's good report.
  std::vector<std::uint8_t> shortReport(STATUS_REPORT_LENGTH - 1);
  endpoint_.script({datagram("10.77.0.10", PORT_STATUS, shortReport),
                    datagram("10.77.0.10", PORT_RUN, std::vector<std::uint8_t>(106)),
                    reportFrom("10.77.0.11", kMacB, {10, 77, 0, 11}), timeOut()});
  EXPECT_EQ(listen().malformed, 2U);
  ASSERT_EQ(sightings_.all().size(), 1U);
  EXPECT_EQ(sightings_.all()[0].record.mac, kMacB);
}

TEST_F(SightingsTest, TheHandlerEndsTheListeningAndAFailedReceiveIsTold) {
  endpoint_.script({reportFrom("10.77.0.10", kMacA, {10, 77, 0, 10}),
                    reportFrom("10.77.0.11", kMacB, {10, 77, 0, 11})});
  // The handler returns true at A's report, so B's stays unread in the script and B has no
  // sighting yet.
  const ListenEnd stopped = listen(
      [](const Sighting& s, SightingChange, const Datagram&) { return s.record.mac == kMacA; });
  EXPECT_TRUE(stopped.stoppedEarly);
  EXPECT_EQ(sightings_.find(kMacB), nullptr);

  constexpr std::int32_t kConnectionReset = 10054;
  // Queued behind B's unread report: the second listening, which has no handler to stop it, takes
  // that report first and then meets the failure. This is why nothing is unused at the end.
  endpoint_.script({test::ReceiveFailure{kConnectionReset}});
  EXPECT_EQ(listen().socketError, kConnectionReset);
  EXPECT_EQ(endpoint_.unused(), "");
}

}  // namespace
}  // namespace ktu

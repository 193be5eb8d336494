// The rules that keep a request from reaching another receiver than the one
// named, alone: each refusal's reason and facts for what was heard.
#include "site/target-rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "scripted-endpoint.h"

namespace ktu {
namespace {

using Reason = TargetRefusal::Reason;

constexpr MacAddress kMacA{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0a};
constexpr MacAddress kMacB{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0b};
constexpr std::uint32_t kLan = 2;   // holds 10.77.0.1/24
constexpr std::uint32_t kBare = 3;  // holds no IPv4 address

// A report of `mac` from `from`, naming `from` as its own address.
test::Event reportFrom(std::string_view from, const MacAddress& mac,
                       std::uint32_t interface = kLan) {
  std::vector<std::uint8_t> bytes(STATUS_REPORT_LENGTH);
  // Text that does not parse becomes the default address instead of failing the test, so a
  // misspelt address shows up only through the checks that follow.
  const Ipv4Address own = parseIpv4(from).value_or(Ipv4Address{});
  writeStatusReport(bytes, "BL 1.04", mac, own, "APP 1.0", 0);
  return test::datagram(from, PORT_STATUS, bytes, interface, 0x0A4D0001);
}

class TargetRulesTest : public ::testing::Test {
 protected:
  // Listens to `reports`, each shown to the watch as well.
  void hear(std::initializer_list<test::Event> reports) {
    endpoint_.script(reports);
    // The time-out stands after the last report so that the listening meets it with every report
    // taken. An empty unused() below then shows that the script was used up to its end.
    endpoint_.script(test::timeOut());
    WatchingEndpoint watching(endpoint_, watch_);
    listenForReports(watching, std::chrono::seconds(10), heard_, {});
    EXPECT_EQ(endpoint_.unused(), "");
  }
  std::optional<TargetRefusal> refusalOf(const MacAddress& mac, const TargetNeeds& needs = {}) {
    // A MAC that was not heard gives nullopt too, the same result as a target without a refusal.
    // The failed EXPECT_NE is what keeps an EXPECT_FALSE on this result from passing the test.
    const Sighting* sighting = heard_.find(mac);
    EXPECT_NE(sighting, nullptr);
    return sighting == nullptr ? std::nullopt : refusalOfTarget(*sighting, heard_, needs);
  }

  test::ScriptedEndpoint endpoint_;
  Sightings heard_{{{kLan, "eth0", {0x0A4D0001}, {24}}, {kBare, "eth1", {}, {}}}};
  ReportWatch watch_;
};

TEST_F(TargetRulesTest, AMacHeardFromTwoAddressesIsNoTargetOfAnyWork) {
  hear({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.20", kMacA)});
  // Giving up the need for an answer lifts other refusals, as the next test shows. This one must
  // hold both ways, and it lists both addresses.
  for (const bool answer : {true, false}) {
    TargetNeeds needs;
    needs.answer = answer;
    const auto refused = refusalOf(kMacA, needs);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, Reason::kAmbiguousMac);
    EXPECT_EQ(refused->sources, (std::vector<Ipv4Address>{{10, 77, 0, 10}, {10, 77, 0, 20}}));
  }
}

TEST_F(TargetRulesTest, AReceiverThatCannotAnswerOrHasNoAddressIsRefusedUnlessOnlyRead) {
  hear({reportFrom("10.88.0.10", kMacA, kBare), reportFrom("0.0.0.0", kMacB)});
  ASSERT_TRUE(refusalOf(kMacA));
  EXPECT_EQ(refusalOf(kMacA)->reason, Reason::kUnreachable);
  EXPECT_EQ(refusalOf(kMacA)->interfaceName, "eth1");
  ASSERT_TRUE(refusalOf(kMacB));
  EXPECT_EQ(refusalOf(kMacB)->reason, Reason::kNoAddress);

  TargetNeeds readOnly;
  readOnly.answer = false;
  EXPECT_FALSE(refusalOf(kMacA, readOnly));
  EXPECT_FALSE(refusalOf(kMacB, readOnly));
  // A broadcast narrowed to its MAC reaches one without an address.
  TargetNeeds broadcast;
  broadcast.unicast = false;
  EXPECT_FALSE(refusalOf(kMacB, broadcast));
}

TEST_F(TargetRulesTest, AnAddressThatReachesMoreThanOneReceiverTakesNoUnicast) {
  hear({reportFrom("10.77.0.255", kMacA), reportFrom("10.77.0.30", kMacB),
        reportFrom("10.77.0.30", {0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0c})});
  const auto edge = refusalOf(kMacA);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->reason, Reason::kSubnetEdge);
  EXPECT_EQ(edge->edge, (SubnetEdge{SubnetEdge::Kind::kBroadcast, {{10, 77, 0, 0}, 24}}));
  // B and the third receiver both report from 10.77.0.30. The refusal lists the other holder only,
  // not B itself.
  const auto shared = refusalOf(kMacB);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->reason, Reason::kAddressShared);
  EXPECT_EQ(shared->macs, (std::vector<MacAddress>{{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0c}}));

  TargetNeeds broadcast;
  broadcast.unicast = false;
  EXPECT_FALSE(refusalOf(kMacA, broadcast));
  EXPECT_FALSE(refusalOf(kMacB, broadcast));
}

TEST_F(TargetRulesTest, ANewIdentityHeldElsewhereIsRefused) {
  hear({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB)});
  // The target is kMacA, heard at 10.77.0.10. Of the addresses tried, .11 is B's, .1 is this
  // host's own on kLan, .10 is A's already and .12 was heard from nobody.
  const auto refusalOfNew = [&](const Ipv4Address& address) {
    TargetNeeds needs;
    needs.unicast = false;
    needs.newAddress = address;
    return refusalOf(kMacA, needs);
  };
  ASSERT_TRUE(refusalOfNew({10, 77, 0, 11}));
  EXPECT_EQ(refusalOfNew({10, 77, 0, 11})->addressRefusal, AddressRefusal::kHeldByReceiver);
  ASSERT_TRUE(refusalOfNew({10, 77, 0, 1}));
  EXPECT_EQ(refusalOfNew({10, 77, 0, 1})->addressRefusal, AddressRefusal::kThisHost);
  EXPECT_FALSE(refusalOfNew({10, 77, 0, 10}));  // its own: nothing to change
  EXPECT_FALSE(refusalOfNew({10, 77, 0, 12}));

  TargetNeeds newMac;
  newMac.newMac = kMacB;
  ASSERT_TRUE(refusalOf(kMacA, newMac));
  EXPECT_EQ(refusalOf(kMacA, newMac)->reason, Reason::kNewMacTaken);
  newMac.newMac = MacAddress{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0d};
  EXPECT_FALSE(refusalOf(kMacA, newMac));
}

TEST_F(TargetRulesTest, AtItsTurnATargetIsWorkedWhereItsLatestReportCameFrom) {
  hear({reportFrom("10.77.0.10", kMacA)});
  const Sighting before = *heard_.find(kMacA);
  const std::vector<Subnet> subnets = subnetsOf(heard_.interfaces());

  // Still there, alone: worked as heard.
  auto now = targetAtItsTurn(before, watch_, subnets);
  ASSERT_TRUE(std::holds_alternative<Sighting>(now));
  EXPECT_EQ(std::get<Sighting>(now).record.address, (Ipv4Address{10, 77, 0, 10}));

  struct Case {
    std::vector<test::Event> later;
    std::optional<Reason> reason;  // none: worked at 10.77.0.40
  };
  // A is known at 10.77.0.10. In turn it moves to .40, has B turn up at its own .10, loses its
  // address, moves to the network address, and moves to .40 where B was heard just before.
  const std::vector<Case> cases{
      {{reportFrom("10.77.0.40", kMacA)}, std::nullopt},
      {{reportFrom("10.77.0.10", kMacB)}, Reason::kSharedSinceListening},
      {{reportFrom("0.0.0.0", kMacA)}, Reason::kMovedToNoAddress},
      {{reportFrom("10.77.0.0", kMacA)}, Reason::kMovedToSubnetEdge},
      {{reportFrom("10.77.0.40", kMacB), reportFrom("10.77.0.40", kMacA)}, Reason::kMovedToShared},
  };
  for (const Case& c : cases) {
    ReportWatch watch;
    endpoint_.reset();
    for (const test::Event& event : c.later) {
      endpoint_.script(event);
    }
    WatchingEndpoint watching(endpoint_, watch);
    Datagram received;
    // One receive for each scripted report and none beyond, since no time-out is scripted here.
    // The datagram itself is not looked at; what counts is that WatchingEndpoint shows it to the
    // watch.
    for (std::size_t i = 0; i < c.later.size(); ++i) {
      static_cast<void>(watching.receive(received));
    }
    now = targetAtItsTurn(before, watch, subnets);
    if (!c.reason) {
      ASSERT_TRUE(std::holds_alternative<Sighting>(now));
      EXPECT_EQ(std::get<Sighting>(now).record.address, (Ipv4Address{10, 77, 0, 40}));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<TargetRefusal>(now)) << static_cast<int>(*c.reason);
    EXPECT_EQ(std::get<TargetRefusal>(now).reason, *c.reason);
  }
}

}  // namespace
}  // namespace ktu

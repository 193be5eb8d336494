// doctor's findings from what the PC tells: which status each gets, and
// the lines it writes.
#include "fleet/doctor.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "link/datagram.h"

namespace ktu::fleet {
namespace {

constexpr std::uint32_t address(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                std::uint32_t d) {
  return a << 24U | b << 16U | c << 8U | d;
}

// The true at the end marks the loopback interface; field() below passes false there. Tests add
// this one to show that it is passed over.
HostInterface loopback() {
  return {1, "lo", {address(127, 0, 0, 1)}, {8}, true};
}
// Builds an interface that is not loopback. An empty address list gives one that is up without an
// address.
HostInterface field(std::uint32_t index, std::string name,
                    const std::vector<InterfaceAddress>& addresses) {
  HostInterface host{index, std::move(name), {}, {}, false};
  // Addresses and prefix lengths go into two lists, and entry i of one belongs to entry i of the
  // other. Both are filled in the same step so that they stay equally long.
  for (const InterfaceAddress& each : addresses) {
    host.ipv4Addresses.push_back(each.address);
    host.ipv4PrefixLengths.push_back(static_cast<std::uint8_t>(each.prefixLength));
  }
  return host;
}

// The checks named `name`, as "status: detail".
std::vector<std::string> found(const std::vector<Check>& checks, const std::string& name) {
  // The order of the checks is kept, so callers can compare whole lists. A name that does not
  // occur gives an empty list, which is how tests state that a check is left out. Remedies are not
  // shown here.
  std::vector<std::string> shown;
  for (const Check& check : checks) {
    if (check.name == name) {
      shown.push_back(std::string(statusWord(check.status)) + ": " + check.detail);
    }
  }
  return shown;
}

TEST(DoctorChecks, EachInterfaceWithItsAddressesOrWithout) {
  HostFacts facts;
  // The expected lines name eth0 and eth1 only: the loopback interface gets no finding. Two
  // addresses on one interface make one line, not two.
  facts.interfaces = {
      loopback(), field(2, "eth0", {{address(10, 77, 0, 1), 24}, {address(192, 168, 1, 5), 24}}),
      field(3, "eth1", {})};
  EXPECT_EQ(found(hostChecks(facts), "interface"),
            (std::vector<std::string>{"ok: eth0 has 10.77.0.1/24, 192.168.1.5/24",
                                      "warn: eth1 is up with no IPv4 address"}));
  // With nothing but loopback there is no interface to report on, so a single failure takes the
  // place of the list.
  facts.interfaces = {loopback()};
  EXPECT_EQ(found(hostChecks(facts), "interface"),
            (std::vector<std::string>{"fail: no interface is up but the loopback one"}));
}

TEST(DoctorChecks, TwoInterfacesInOneSubnet) {
  struct Case {
    InterfaceAddress first;
    InterfaceAddress second;
    // This is wlan0's own filter value. The one for eth0 and the one for all stay 0, so it alone
    // decides.
    int secondFilter;
    std::vector<std::string> shown;
  };
  const auto kCases = std::to_array<Case>({
      {{address(10, 77, 0, 1), 24},
       {address(10, 78, 0, 1), 24},
       0,
       {"ok: no two interfaces share a subnet"}},
      {{address(10, 77, 0, 1), 24},
       {address(10, 77, 0, 2), 24},
       0,
       {"warn: eth0 and wlan0 are both in 10.77.0.0/24: requests may leave by the other one"}},
      // The shorter prefix holds the longer one's subnet.
      {{address(10, 77, 0, 1), 16},
       {address(10, 77, 5, 1), 24},
       0,
       {"warn: eth0 and wlan0 are both in 10.77.0.0/16: requests may leave by the other one"}},
      {{address(10, 77, 0, 1), 24},
       {address(10, 77, 0, 2), 24},
       1,
       {"fail: eth0 and wlan0 are both in 10.77.0.0/24, and rp_filter 1 drops the receivers' "
        "reports on the one that the preferred route does not use"}},
      // Loose filtering passes a report that some route covers.
      {{address(10, 77, 0, 1), 24},
       {address(10, 77, 0, 2), 24},
       2,
       {"warn: eth0 and wlan0 are both in 10.77.0.0/24: requests may leave by the other one"}},
  });
  for (const auto& each : kCases) {
    HostFacts facts;
    facts.interfaces = {loopback(), field(2, "eth0", {each.first}),
                        field(3, "wlan0", {each.second})};
    // The larger of the common and the interface's own value applies, so 0 here lets each case's
    // value through unchanged.
    facts.allReversePathFilter = 0;
    facts.reversePathFilters = {{"eth0", 0}, {"wlan0", each.secondFilter}};
    EXPECT_EQ(found(hostChecks(facts), "subnets"), each.shown) << each.shown.front();
  }
}

TEST(DoctorChecks, AFilterThatCannotBeReadIsSaidNotPassedOver) {
  HostFacts facts;
  facts.interfaces = {loopback(), field(2, "eth0", {{address(10, 77, 0, 1), 24}})};
  facts.reversePathFilterUnread = true;
  // Whole checks are collected instead of using found(), because the line compared below includes
  // the remedy, which found() drops.
  std::vector<Check> filters;
  for (const Check& check : hostChecks(facts)) {
    if (check.name == "rp_filter") {
      filters.push_back(check);
    }
  }
  // Reading the first entry of an empty list would be undefined, so a missing check has to end the
  // test here.
  ASSERT_EQ(filters.size(), 1U);
  // The whole line is compared: status, name, detail and, behind a semicolon, the remedy. One such
  // line stands for the whole PC, since no value is known for any interface.
  EXPECT_EQ(checkText(filters[0]),
            "warn  rp_filter: cannot be checked: net.ipv4.conf.all.rp_filter could not be read; "
            "run 'sysctl net.ipv4.conf.all.rp_filter' where it can be read; a value other than 0 "
            "may drop the receivers' reports\n");
  // Where the platform has no such filter, there is nothing to check.
  facts.reversePathFilterUnread = false;
  for (const Check& check : hostChecks(facts)) {
    EXPECT_NE(check.name, "rp_filter") << check.detail;
  }
}

TEST(DoctorChecks, TheLargerOfAllAndTheInterfacesFilterApplies) {
  struct Case {
    int all;
    int own;
    CheckStatus status;
    std::string remedy;
  };
  // The remedy must bring the larger value down to 0. With all at 0 and eth0 at 1, resetting eth0
  // is enough. With all at 2, eth0 alone would still leave 2 in force, so the command resets both,
  // even where eth0 is already 0.
  const auto kCases = std::to_array<Case>({
      {0, 0, CheckStatus::kOk, ""},
      {0, 1, CheckStatus::kWarn,
       "sudo sysctl net.ipv4.conf.eth0.rp_filter=0, or give this PC an address in the "
       "receiver's subnet"},
      {2, 0, CheckStatus::kWarn,
       "sudo sysctl net.ipv4.conf.eth0.rp_filter=0 net.ipv4.conf.all.rp_filter=0, or give this "
       "PC an address in the receiver's subnet"},
      {1, 2, CheckStatus::kWarn,
       "sudo sysctl net.ipv4.conf.eth0.rp_filter=0 net.ipv4.conf.all.rp_filter=0, or give this "
       "PC an address in the receiver's subnet"},
  });
  for (const auto& each : kCases) {
    HostFacts facts;
    facts.interfaces = {loopback(), field(2, "eth0", {{address(10, 77, 0, 1), 24}})};
    facts.allReversePathFilter = each.all;
    // The loopback interface has a value too but gets no check, so exactly one is expected below.
    facts.reversePathFilters = {{"lo", 0}, {"eth0", each.own}};
    std::vector<Check> filters;
    for (const Check& check : hostChecks(facts)) {
      if (check.name == "rp_filter") {
        filters.push_back(check);
      }
    }
    ASSERT_EQ(filters.size(), 1U) << each.all << each.own;
    EXPECT_EQ(filters[0].status, each.status) << each.all << each.own;
    EXPECT_EQ(filters[0].remedy, each.remedy) << each.all << each.own;
    const int applied = std::max(each.all, each.own);
    // Searching backwards from position 0 matches at the start only, so the wording after this
    // part is free. For all 2 and eth0 0 it begins "eth0: 2 (all 2, the larger applies)".
    EXPECT_EQ(filters[0].detail.rfind("eth0: " + std::to_string(applied) + " (all " +
                                          std::to_string(each.all) + ", the larger applies)",
                                      0),
              0U)
        << filters[0].detail;
  }
}

TEST(DoctorChecks, NoFilterCheckWhereThePlatformHasNone) {
  HostFacts facts;
  // No filter value is set and none is marked unread, which is how the facts look on a platform
  // without this filter.
  facts.interfaces = {field(2, "Ethernet", {{address(10, 77, 0, 1), 24}})};
  EXPECT_EQ(found(hostChecks(facts), "rp_filter"), std::vector<std::string>{});
}

TEST(DoctorChecks, ThePort) {
  // The first argument is the error from opening the port, and 0 means that it opened. The remedy
  // is empty because there is nothing to do.
  EXPECT_EQ(portCheck(0, {}), (Check{"port", CheckStatus::kOk, "UDP port 6482 is free", ""}));
  const std::vector<std::string> holders = {"ktu (pid 4242)"};
  const Check held = portCheck(wsa::kAddressInUse, holders);
  EXPECT_EQ(held.status, CheckStatus::kFail);
  EXPECT_EQ(held.detail, "UDP port 6482 is held by ktu (pid 4242)");
  // With no holder known the port is still reported as held, and the text says why no program is
  // named.
  EXPECT_EQ(portCheck(wsa::kAddressInUse, {}).detail,
            "UDP port 6482 is held by another program (the platform does not tell which)");
  // An error other than the address being in use is a failure as well; only the status is pinned.
  EXPECT_EQ(portCheck(10013, {}).status, CheckStatus::kFail);
}

TEST(DoctorChecks, WhetherEachReceiverCanAnswer) {
  const std::vector<HostInterface> interfaces = {
      loopback(), field(2, "eth0", {{address(10, 77, 0, 1), 24}}), field(3, "eth1", {})};
  struct Case {
    Ipv4Address source;
    std::string heardOn;
    CheckStatus status;
    std::string detail;
  };
  const auto kCases = std::to_array<Case>({
      {{10, 77, 0, 10}, "eth0", CheckStatus::kOk, "00-0a-b5-00-00-01 at 10.77.0.10 on eth0"},
      {{0, 0, 0, 0},
       "eth0",
       CheckStatus::kFail,
       "00-0a-b5-00-00-01 at 0.0.0.0 on eth0 has no address: only ip reaches it"},
      {{192, 168, 9, 10},
       "eth0",
       CheckStatus::kFail,
       "00-0a-b5-00-00-01 at 192.168.9.10 on eth0 cannot answer: it is in none of this PC's "
       "subnets there (10.77.0.0/24)"},
      {{10, 77, 0, 10},
       "eth1",
       CheckStatus::kFail,
       "00-0a-b5-00-00-01 at 10.77.0.10 on eth1 cannot answer: this PC has no IPv4 address on "
       "eth1"},
      // Where the platform does not name the interface, nothing is held against it.
      {{10, 77, 0, 10}, "", CheckStatus::kOk, "00-0a-b5-00-00-01 at 10.77.0.10"},
  });
  for (const auto& each : kCases) {
    Sighting sighting;
    sighting.record.mac = {0x00, 0x0a, 0xb5, 0x00, 0x00, 0x01};
    sighting.record.address = each.source;
    sighting.record.interfaceName = each.heardOn;
    const Check check = receiverCheck(sighting, interfaces);
    EXPECT_EQ(check.status, each.status) << each.detail;
    EXPECT_EQ(check.detail, each.detail);
    // Holds both ways: every failing case must offer a remedy, and a good one must offer none.
    EXPECT_EQ(check.remedy.empty(), each.status == CheckStatus::kOk) << each.detail;
  }
}

// The defaults give an enabled rule that allows UDP, which is protocol 17. The third field is
// fixed to true, so the disabled rule below is written out in full instead.
FirewallRule rule(std::string name, std::string program, std::string ports, std::uint32_t profiles,
                  bool allows = true, int protocol = 17) {
  return {std::move(name), std::move(program), true,    allows, true,
          protocol,        std::move(ports),   profiles};
}

TEST(DoctorChecks, TheFirewallRulesForEachProgram) {
  struct Case {
    std::vector<FirewallRule> rules;
    std::vector<std::string> shown;  // ktu.exe's, then ktu-fleet.exe's
  };
  // A program's path is matched without regard to case: the rule for KTU.EXE serves ktu.exe and
  // leaves ktu-fleet.exe without one. An empty program covers both. Ports may be a single number,
  // a list, a range or a star; 6480-6492 lets 6482 in. In the rule named "any", protocol 256
  // covers UDP too.
  const auto kCases = std::to_array<Case>({
      {{},
       {"fail: no inbound rule of the active profile lets UDP 6482 in",
        "fail: no inbound rule of the active profile lets UDP 6482 in"}},
      {{rule("ktu", R"(C:\KTU\KTU.EXE)", "6482", kPrivateProfile)},
       {R"(ok: the rule "ktu" lets UDP 6482 in for C:\KTU\KTU.EXE)",
        "fail: no inbound rule of the active profile lets UDP 6482 in"}},
      {{rule("any", "", "6480-6492", kPrivateProfile | kPublicProfile, true, 256)},
       {"ok: the rule \"any\" lets UDP 6482 in for every program",
        "ok: the rule \"any\" lets UDP 6482 in for every program"}},
      // Another profile, another port, TCP, and a disabled rule let nothing in.
      {{rule("public", "", "6482", kPublicProfile), rule("port", "", "6483,7000", kPrivateProfile),
        rule("tcp", "", "6482", kPrivateProfile, true, 6),
        FirewallRule{"off", "", false, true, true, 17, "6482", kPrivateProfile}},
       {"fail: no inbound rule of the active profile lets UDP 6482 in",
        "fail: no inbound rule of the active profile lets UDP 6482 in"}},
      // A blocking rule wins over an allowing one.
      {{rule("allow", "", "*", kPrivateProfile),
        rule("block", "C:\\KTU\\ktu-fleet.exe", "6482", kPrivateProfile, false)},
       {"ok: the rule \"allow\" lets UDP 6482 in for every program",
        "fail: the rule \"block\" blocks UDP 6482 coming in"}},
  });
  for (const auto& each : kCases) {
    HostFacts facts;
    facts.firewall = FirewallState{"", kPrivateProfile, true, each.rules};
    const std::vector<Check> checks = hostChecks(facts);
    // Each program has a check under its own name. The two lists are joined in the order that the
    // expected lines use.
    std::vector<std::string> shown = found(checks, "firewall ktu.exe");
    const std::vector<std::string> fleet = found(checks, "firewall ktu-fleet.exe");
    shown.insert(shown.end(), fleet.begin(), fleet.end());
    EXPECT_EQ(shown, each.shown);
    // This finding is about the profile and must be the same whatever the rules are.
    EXPECT_EQ(found(checks, "firewall"),
              std::vector<std::string>{"ok: the active profile (private) is on"});
  }
}

TEST(DoctorChecks, AFirewallThatIsOffOrCannotBeRead) {
  HostFacts facts;
  // Profiles are bits, so two can be active at once and both are named. With the firewall off no
  // rule can block anything, and the checks for each program are left out.
  facts.firewall = FirewallState{"", kDomainProfile | kPublicProfile, false, {}};
  EXPECT_EQ(found(hostChecks(facts), "firewall"),
            std::vector<std::string>{"ok: the active profile (domain, public) is off"});
  EXPECT_EQ(found(hostChecks(facts), "firewall ktu.exe"), std::vector<std::string>{});
  // A text in the first field means that reading failed. That gives a warning with the text in it,
  // not a statement that the firewall is off.
  facts.firewall = FirewallState{"error 0x80004001", 0, false, {}};
  EXPECT_EQ(found(hostChecks(facts), "firewall"),
            std::vector<std::string>{"warn: cannot be read: error 0x80004001"});
}

TEST(DoctorChecks, TheListening) {
  // The window is given in milliseconds and shown in seconds, with a fraction only where there is
  // one: 10000 gives 10 s and 1500 gives 1.5 s.
  EXPECT_EQ(found({listenCheck(2, 10000, true, 0)}, "listen"),
            std::vector<std::string>{"ok: 2 receivers heard in 10 s"});
  EXPECT_EQ(found({listenCheck(0, 1500, true, 0)}, "listen"),
            std::vector<std::string>{"fail: no receiver heard in 1.5 s"});
  // If the port did not open, a count of 0 says nothing about the receivers, so the line gives the
  // port as the cause instead of "no receiver heard".
  EXPECT_EQ(found({listenCheck(0, 10000, false, 0)}, "listen"),
            std::vector<std::string>{"fail: not listened: UDP port 6482 could not be opened"});
}

TEST(DoctorLines, TextAndJson) {
  const Check check{"port", CheckStatus::kFail, "UDP port 6482 is held by ktu (pid 7)",
                    "end that program"};
  EXPECT_EQ(checkText(check),
            "fail  port: UDP port 6482 is held by ktu (pid 7); end that program\n");
  EXPECT_EQ(checkLine(check),
            "{\"type\":\"check\",\"name\":\"port\",\"status\":\"fail\",\"detail\":\"UDP port 6482 "
            "is held by ktu (pid 7)\",\"remedy\":\"end that program\"}\n");
  // An empty remedy becomes null, not an empty string, and the key stays, so a reader finds the
  // same keys in every check line.
  EXPECT_EQ(checkLine({"port", CheckStatus::kOk, "free", ""}),
            "{\"type\":\"check\",\"name\":\"port\",\"status\":\"ok\",\"detail\":\"free\","
            "\"remedy\":null}\n");
  ReceiverRecord receiver;
  receiver.mac = {0x00, 0x0a, 0xb5, 0x00, 0x00, 0x01};
  receiver.address = {10, 77, 0, 10};
  receiver.bootloaderVersion = "BL 1";
  receiver.interfaceName = "eth0";
  // The receiver's own fields come first, then the check's status, detail and remedy. The check's
  // name is not written, since the type already says receiver.
  EXPECT_EQ(receiverCheckLine(receiver, {"receiver", CheckStatus::kWarn, "odd", "fix it"}),
            "{\"type\":\"receiver\",\"mac\":\"00-0a-b5-00-00-01\",\"address\":\"10.77.0.10\","
            "\"reported_ip\":\"0.0.0.0\",\"bootloader_version\":\"BL 1\",\"application_version\":"
            "null,\"download_status\":0,\"interface\":\"eth0\",\"changed\":false,\"status\":"
            "\"warn\",\"detail\":\"odd\",\"remedy\":\"fix it\"}\n");
}

}  // namespace
}  // namespace ktu::fleet

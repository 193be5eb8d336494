// ktu-fleet run whole on the scripted endpoint: what it hears, what it
// sends to which receiver, and how each target ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fleet/program.h"
#include "receiver/protocol.h"
#include "scripted-endpoint.h"
#include "site/addresses.h"
#include "temp-folder.h"

namespace ktu::fleet {
namespace {

using test::afterSend;
using test::datagram;
using test::ScriptedEndpoint;
using test::Sent;
using test::timeOut;

// The expected texts spell these MACs out as 00-0a-b5-00-00-0a and so on, so a changed byte here
// must be changed in the string literals of the tests as well.
constexpr MacAddress kMacA{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0a};
constexpr MacAddress kMacB{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0b};
constexpr MacAddress kMacC{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0c};
constexpr std::uint32_t kLanInterface = 2;   // holds 10.77.0.1
constexpr std::uint32_t kBareInterface = 3;  // holds no IPv4 address
constexpr std::uint32_t kPcAddress = 0x0A4D0001;

// The boot loader version and a download status of 0 are fixed, which is why the expected rows all
// show BL 1.04 and 0. An empty application stands for a receiver without one: the list shows it as
// "not installed".
std::vector<std::uint8_t> report(const MacAddress& mac, const Ipv4Address& ip,
                                 std::string_view application = "APP 1.0") {
  std::vector<std::uint8_t> bytes(STATUS_REPORT_LENGTH);
  writeStatusReport(bytes, "BL 1.04", mac, ip, application, 0);
  return bytes;
}

// The source address is also written into the report as the receiver's own, so the two agree and
// the list shows "-" under REPORTED IP. A report whose source and content differ has to be put
// together from datagram() and report() directly. The text must parse as an IPv4 address, since
// value() is taken unchecked.
test::Event reportFrom(std::string_view from, const MacAddress& mac,
                       std::string_view application = "APP 1.0",
                       std::uint32_t interface = kLanInterface) {
  const Ipv4Address ip = parseIpv4(from).value();
  return datagram(from, PORT_STATUS, report(mac, ip, application), interface, kPcAddress);
}

// The reply code fills the first word and the other ten bytes stay zero. The reply carries no MAC,
// so a test decides whose reply it is by the address and port it is scripted from.
test::Event replyFrom(std::string_view from, std::uint16_t port, std::uint16_t code) {
  std::vector<std::uint8_t> bytes(12);
  writeWord(bytes, 0, code);
  return datagram(from, port, bytes, kLanInterface, kPcAddress);
}

// A text as a JSON string holds it: a Windows path's backslashes doubled.
std::string inJson(const std::string& text) {
  // Only backslashes are escaped, which is enough for the path of the image. A text with quotes or
  // control characters would need more before it could be compared with real JSON.
  std::string escaped;
  for (const char c : text) {
    escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  return escaped;
}

// The six bytes with nothing before or after them: the whole payload of the selection message, and
// of the request that sets a new MAC.
std::vector<std::uint8_t> macBytes(const MacAddress& mac) {
  return {mac.begin(), mac.end()};
}

// Runs the whole command in this process. A test scripts the endpoint's events first, then calls
// run(), then compares the exit status, the two output texts and what the endpoint recorded as
// sent. The system around the program is replaced too: the interfaces, the neighbour table, the
// address probe and the stop request come from lambdas or members that a test can set or read
// afterwards.
class FleetRunTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    endpoint_.reset();
  }
  void TearDown() override {
    // An event left over means that the program stopped listening earlier than the test supposes,
    // so a script without a final timeOut() also proves that the listening ended by itself.
    // reset() drops what is left of a script, so a test that loops over cases has to check
    // unused() before the next reset(), as most of them do here.
    EXPECT_EQ(endpoint_.unused(), "") << "scripted but never used";
    TempFolderTest::TearDown();
  }

  int run(const std::vector<std::string>& arguments, const std::string& typed = {},
          bool terminal = false) {
    // One test may call run() several times. The new text alone is not enough: a read that reached
    // the end leaves the stream's state flags set, and clear() lifts them so that the next run can
    // read. The outputs are emptied so that an assertion sees the last run alone. What the
    // endpoint sent, forgotten_ and probed_ are not emptied and add up over the runs.
    in_.str(typed);
    in_.clear();
    out_.str("");
    err_.str("");
    FleetContext context{
        in_,
        out_,
        err_,
        endpoint_,
        [] {
          return std::vector<HostInterface>{{1, "lo", {0x7F000001}, {8}},
                                            {kLanInterface, "eth0", {kPcAddress}, {24}},
                                            {kBareInterface, "eth1", {}, {}}};
        },
        [this](std::uint32_t interface, std::uint32_t address) {
          // Nothing is removed from the real neighbour table: the call is noted, and 0 reports
          // success to the program.
          forgotten_.emplace_back(interface, address);
          return 0;
        },
        terminal,
        false,
        stop_,
        [this](std::uint32_t interface, std::uint32_t address, std::chrono::milliseconds) {
          // The waiting time is ignored and the answer prepared in probeAnswer_ comes back at
          // once, so a test sees which address was asked about, and on which interface, without
          // any network.
          probed_.emplace_back(interface, address);
          return probeAnswer_;
        },
        nullptr};
    return runFleet(arguments, "9.8", context);
  }
  std::vector<std::string> outLines() const {
    std::vector<std::string> lines;
    std::istringstream text(out_.str());
    for (std::string line; std::getline(text, line);) {
      lines.push_back(line);
    }
    return lines;
  }
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

  ScriptedEndpoint endpoint_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> forgotten_;
  std::function<StopRequest()> stop_;  // a stop asked from outside; none: never
  std::vector<std::pair<std::uint32_t, std::uint32_t>> probed_;
  // Silence is the answer that lets an address change go ahead. GoogleTest builds a new fixture
  // for each test, so a test that sets another answer does not affect the next one.
  AddressProbe probeAnswer_{AddressProbe::End::kSilent};

 private:
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(FleetRunTest, ListShowsEachReceiverOnceAndAnAmbiguousMacWithBothSources) {
  // A's second report from .10 adds no row, while its report from .12 does. The first row carries
  // no note, because nothing was ambiguous when A was first heard; the later row names the earlier
  // source. C's empty application and its bare interface give the last row its two remarks. The
  // table has four rows, yet the count is 3, since it counts MACs and not sources.
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB),
                    reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.12", kMacA),
                    reportFrom("10.77.0.13", kMacC, "", kBareInterface), timeOut()});
  EXPECT_EQ(run({"list", "--listen", "2"}), 0);
  EXPECT_EQ(
      out(),
      "MAC                ADDRESS          REPORTED IP      INTERFACE  DOWNLOAD  BOOT LOADER  "
      "APPLICATION\n"
      "00-0a-b5-00-00-0a  10.77.0.10       -                eth0       0         BL 1.04      "
      "APP 1.0\n"
      "00-0a-b5-00-00-0b  10.77.0.11       -                eth0       0         BL 1.04      "
      "APP 1.0\n"
      "00-0a-b5-00-00-0a  10.77.0.12       -                eth0       0         BL 1.04      "
      "APP 1.0  (ambiguous: also heard from 10.77.0.10)\n"
      "00-0a-b5-00-00-0c  10.77.0.13       -                eth1       0         BL 1.04      "
      "not installed  (cannot answer: no IPv4 address on eth1)\n"
      "3 receivers heard\n");
  // Listing is passive: even with receivers in reach, no selection message or request may go out.
  EXPECT_TRUE(endpoint_.sent.empty());
}

TEST_F(FleetRunTest, ListNotesASharedAddressOnceAndCountsWhatIsNoReport) {
  constexpr MacAddress kMacD{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0d};
  const Ipv4Address shared{10, 77, 0, 14};
  const std::vector<std::uint8_t> empty;
  // One byte short of a whole report, so it tests the exact length limit, while the empty datagram
  // tests the lowest one.
  const std::vector<std::uint8_t> shortReport(STATUS_REPORT_LENGTH - 1, 0x41);
  // The order builds the notes up: B shares with A, C with A and 1 other, D with A and 2 others.
  // A's repeat in between must not raise the count. D first appears in a report from port 7000;
  // had that been accepted, D would have a row with 10.77.0.21. Together with the empty and the
  // short datagram it makes the 3 malformed ones.
  endpoint_.script({reportFrom("10.77.0.14", kMacA), reportFrom("10.77.0.14", kMacB),
                    datagram("10.77.0.20", PORT_STATUS, empty, kLanInterface, kPcAddress),
                    reportFrom("10.77.0.14", kMacC), reportFrom("10.77.0.14", kMacA),
                    datagram("10.77.0.20", PORT_STATUS, shortReport, kLanInterface, kPcAddress),
                    // A whole report, but from another port: not a receiver's.
                    datagram("10.77.0.21", 7000, report(kMacD, shared), kLanInterface, kPcAddress),
                    reportFrom("10.77.0.14", kMacD), timeOut()});
  EXPECT_EQ(run({"list", "--listen", "2"}), 0);
  const std::string row =
      "10.77.0.14       -                eth0       0         BL 1.04      APP 1.0";
  EXPECT_EQ(
      out(),
      "MAC                ADDRESS          REPORTED IP      INTERFACE  DOWNLOAD  BOOT LOADER  "
      "APPLICATION\n"
      "00-0a-b5-00-00-0a  " +
          row + "\n" + "00-0a-b5-00-00-0b  " + row +
          "  (shares its address with 00-0a-b5-00-00-0a)\n" + "00-0a-b5-00-00-0c  " + row +
          "  (shares its address with 00-0a-b5-00-00-0a and 1 other)\n" + "00-0a-b5-00-00-0d  " +
          row + "  (shares its address with 00-0a-b5-00-00-0a and 2 others)\n" +
          "10.77.0.14 is the source of 4 MACs: 00-0a-b5-00-00-0a, 00-0a-b5-00-00-0b and 2 "
          "more\n"
          "3 malformed datagrams to port 6482 ignored: no status report\n"
          "4 receivers heard\n");
}

TEST_F(FleetRunTest, StatusNotesAnAmbiguousMacInOneShortNote) {
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacA),
                    reportFrom("10.77.0.12", kMacA), reportFrom("10.77.0.13", kMacA), timeOut()});
  EXPECT_EQ(run({"status", "--all", "--listen", "1"}), 4);
  EXPECT_NE(out().find("APP 1.0  (ambiguous: also heard from 10.77.0.11 and 2 other addresses)\n"),
            std::string::npos)
      << out();
}

TEST_F(FleetRunTest, ListWithJsonPutsOnlyJsonOnStandardOutput) {
  // Whoever reads standard output parses each line as one JSON object, so the count meant for
  // people has to move to standard error. The last object is the summary, told apart by its type.
  endpoint_.script({reportFrom("10.77.0.10", kMacA), timeOut()});
  EXPECT_EQ(run({"list", "--json"}), 0);
  EXPECT_EQ(out(),
            "{\"type\":\"receiver\",\"mac\":\"00-0a-b5-00-00-0a\",\"address\":\"10.77.0.10\","
            "\"reported_ip\":\"10.77.0.10\",\"bootloader_version\":\"BL 1.04\","
            "\"application_version\":\"APP 1.0\",\"download_status\":0,\"interface\":\"eth0\","
            "\"changed\":false}\n"
            "{\"type\":\"summary\",\"summary\":true,\"ok\":1,\"failed\":0,\"changed\":0,"
            "\"retried_alone\":0,\"not_begun\":0,\"skipped\":0}\n");
  EXPECT_NE(err().find("1 receiver heard\n"), std::string::npos) << err();
}

TEST_F(FleetRunTest, ListHearingNoneEndsWithThree) {
  // A window that passes without a report is an error with a status of its own, 3, and not an
  // empty table with status 0.
  endpoint_.script(timeOut());
  EXPECT_EQ(run({"list", "--listen", "1"}), 3);
  EXPECT_EQ(err(), "ktu-fleet: no receiver heard\n");
}

TEST_F(FleetRunTest, APortThatCannotBeBoundEndsWithFiveBeforeAnythingIsSent) {
  // 10048 is the Windows socket error for an address already in use, and the message explains it
  // in words. No events are scripted, since the program has to give up before it listens.
  endpoint_.failOpen(10048);
  EXPECT_EQ(run({"run", "--all"}), 5);
  EXPECT_EQ(err(),
            "ktu-fleet: cannot open UDP port 6482 (error 10048: another program holds it); "
            "nothing sent\n");
  EXPECT_TRUE(endpoint_.sent.empty());
}

// Receivers that may not be worked: each is named with its reason and
// nothing at all is sent, the selection message included.
TEST_F(FleetRunTest, TargetsThatCannotBeWorkedAreRefusedAndNothingIsSent) {
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.12", kMacA),
                    reportFrom("0.0.0.0", kMacB), reportFrom("10.77.0.13", kMacC, "", 3),
                    timeOut()});
  EXPECT_EQ(run({"run", "--all", "--listen", "1"}), 5);  // the worst of 4, 4 and 5
  EXPECT_EQ(outLines(), (std::vector<std::string>{
                            "00-0a-b5-00-00-0a 10.77.0.10 run: failed: ambiguous: its MAC was "
                            "heard from 10.77.0.10 and 10.77.0.12, so it is no target",
                            "00-0a-b5-00-00-0b 0.0.0.0 run: failed: it has no IPv4 address (its "
                            "reports come from 0.0.0.0): give it one with 'ktu-fleet ip --mac "
                            "00-0a-b5-00-00-0b ADDRESS'",
                            "00-0a-b5-00-00-0c 10.77.0.13 run: failed: heard on eth1, where this "
                            "PC holds no IPv4 address, so it cannot answer: give this PC an "
                            "address on eth1",
                            "0 ok, 3 failed"}));
  EXPECT_TRUE(endpoint_.sent.empty());
}

// Listening for a named MAC ends once it has been heard twice: a second
// receiver with that MAC, reporting as often, has been heard by then.
TEST_F(FleetRunTest, ANamedMacHeardFromTwoAddressesIsRefusedBeforeAnythingIsSent) {
  // There is no timeOut() here: the second report of A must end the listening, although it comes
  // from another address than the first.
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.12", kMacA)});
  EXPECT_EQ(run({"run", "--mac", "00-0a-b5-00-00-0a"}), 4);
  EXPECT_EQ(err(),
            "ktu-fleet: 00-0a-b5-00-00-0a: ambiguous: its MAC was heard from 10.77.0.10 and "
            "10.77.0.12, so it is no target\n");
  EXPECT_TRUE(endpoint_.sent.empty());
}

TEST_F(FleetRunTest, ANamedMacNotHeardEndsWithThreeAndTheOthersAreStillWorked) {
  // A is heard once and B never, so listening lasts until the window closes. The two afterSend()
  // events stand for the two datagrams that go out before the reply, the selection and the
  // request. Output keeps the order in which the MACs were named, so B's failure comes first, and
  // the status is 3 although A succeeded.
  endpoint_.script({reportFrom("10.77.0.10", kMacA), timeOut(), afterSend(), afterSend(),
                    replyFrom("10.77.0.10", PORT_RUN, 8000)});
  EXPECT_EQ(run({"run", "--mac", "00-0a-b5-00-00-0b,00-0a-b5-00-00-0a", "--listen", "1"}), 3);
  EXPECT_EQ(outLines(), (std::vector<std::string>{
                            "00-0a-b5-00-00-0b - run: failed: not heard in 1 s",
                            "00-0a-b5-00-00-0a 10.77.0.10 run: ok, code 8000", "1 ok, 1 failed"}));
  // The selection carries A alone. B was not heard, so it must not appear in any message.
  EXPECT_EQ(endpoint_.sent,
            (std::vector<Sent>{test::broadcast(PORT_SELECT, macBytes(kMacA)),
                               test::unicast("10.77.0.10", PORT_RUN, {0x19, 0x58})}));
}

// A unicast request goes to one receiver only: never to an address that
// is a subnet's network or broadcast address, nor to one that two MACs
// were heard from. Each such target is refused with its cause, the other
// MAC named, and nothing is sent.
TEST_F(FleetRunTest, AnAddressThatReachesMoreThanOneReceiverIsNoTarget) {
  struct Case {
    const char* name;
    std::vector<test::Event> reports;
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::string remedy =
      ", a subnet of this PC, so a request to it would reach every receiver there: give it a "
      "proper address with 'ktu-fleet ip --mac 00-0a-b5-00-00-0a ADDRESS'\n";
  const auto cases = std::to_array<Case>({
      {"from the broadcast address",
       {reportFrom("10.77.0.255", kMacA), reportFrom("10.77.0.255", kMacA)},
       {"run", "--mac", "00-0a-b5-00-00-0a"},
       "ktu-fleet: 00-0a-b5-00-00-0a: its reports come from 10.77.0.255, the broadcast address "
       "of 10.77.0.0/24" +
           remedy},
      {"from the network address",
       {reportFrom("10.77.0.0", kMacA), reportFrom("10.77.0.0", kMacA), timeOut()},
       {"eraseconfig", "--mac", "00-0a-b5-00-00-0a", "--yes"},
       "ktu-fleet: 00-0a-b5-00-00-0a: its reports come from 10.77.0.0, the network address of "
       "10.77.0.0/24" +
           remedy},
      {"one address, two MACs",
       {reportFrom("10.77.0.14", kMacA), reportFrom("10.77.0.14", kMacB), timeOut()},
       {"erase", "--mac", "00-0a-b5-00-00-0a", "--yes"},
       "ktu-fleet: 00-0a-b5-00-00-0a: ambiguous: 10.77.0.14 was heard from 00-0a-b5-00-00-0b "
       "too, so neither is a target\n"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endpoint_.reset();
    for (const test::Event& event : c.reports) {
      endpoint_.script(event);
    }
    EXPECT_EQ(run(c.arguments), 4);
    EXPECT_EQ(err(), c.error);
    EXPECT_TRUE(endpoint_.sent.empty());
    // Checked in each round, because the reset() of the next round would discard leftover events
    // before TearDown() could see them.
    EXPECT_EQ(endpoint_.unused(), "");
  }

  // Both receivers on one address are refused, each naming the other.
  endpoint_.reset();
  // Two MACs are named, and each is heard twice before listening may end, hence four reports. With
  // both of them as targets each gets its own message, in the order they were named.
  endpoint_.script({reportFrom("10.77.0.14", kMacA), reportFrom("10.77.0.14", kMacB),
                    reportFrom("10.77.0.14", kMacA), reportFrom("10.77.0.14", kMacB)});
  EXPECT_EQ(run({"run", "--mac", "00-0a-b5-00-00-0a,00-0a-b5-00-00-0b"}), 4);
  EXPECT_EQ(err(),
            "ktu-fleet: 00-0a-b5-00-00-0a: ambiguous: 10.77.0.14 was heard from "
            "00-0a-b5-00-00-0b too, so neither is a target\n"
            "ktu-fleet: 00-0a-b5-00-00-0b: ambiguous: 10.77.0.14 was heard from "
            "00-0a-b5-00-00-0a too, so neither is a target\n");
  EXPECT_TRUE(endpoint_.sent.empty());
}

// erase and eraseconfig cannot be undone: they listen for the whole window,
// so that a twin heard after the target's second report is heard.
TEST_F(FleetRunTest, EraseListensForTheWholeWindow) {
  // The third report is the point of the test. A command that stops at the target's second report
  // would end after two events, take A for unambiguous and erase it without having heard .12.
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.10", kMacA),
                    reportFrom("10.77.0.12", kMacA), timeOut()});
  EXPECT_EQ(run({"erase", "--mac", "00-0a-b5-00-00-0a", "--yes"}), 4);
  EXPECT_EQ(err(),
            "ktu-fleet: 00-0a-b5-00-00-0a: ambiguous: its MAC was heard from 10.77.0.10 and "
            "10.77.0.12, so it is no target\n");
  EXPECT_TRUE(endpoint_.sent.empty());
}

// A reply names nobody: another MAC reported from the address while the
// request was out fails the target.
TEST_F(FleetRunTest, AnotherMacReportedFromTheAddressDuringTheRequestFailsIt) {
  // B's report arrives from A's address after the request went out and before the reply. The reply
  // itself is a good one, code 8000, yet it can no longer be credited to A. The line therefore
  // says failed and still gives the code.
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.10", kMacA), afterSend(),
                    afterSend(), reportFrom("10.77.0.10", kMacB),
                    replyFrom("10.77.0.10", PORT_RUN, 8000)});
  EXPECT_EQ(run({"run", "--mac", "00-0a-b5-00-00-0a"}), 1);
  EXPECT_EQ(outLines().front(),
            "00-0a-b5-00-00-0a 10.77.0.10 run: failed: address now held by MAC "
            "00-0a-b5-00-00-0b, code 8000");
}

// --mac-file: the targets read from standard input, behind --mac; a bad
// line stops the program before anything is sent.
TEST_F(FleetRunTest, MacFileFromStandardInputAddsTargets) {
  // B comes from --mac and A from the file, and the output shows that order, not the order of the
  // reports. The line that starts with # is skipped.
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB),
                    reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB)});
  EXPECT_EQ(run({"run", "--mac", "00-0a-b5-00-00-0b", "--mac-file", "-", "--dry-run"},
                "# rack 2\n00-0a-b5-00-00-0a\n"),
            0);
  EXPECT_EQ(outLines(),
            (std::vector<std::string>{"00-0a-b5-00-00-0b 10.77.0.11 run: dry run, nothing sent",
                                      "00-0a-b5-00-00-0a 10.77.0.10 run: dry run, nothing sent",
                                      "2 ok, 0 failed"}));

  endpoint_.reset();
  EXPECT_EQ(run({"run", "--mac", "00-0a-b5-00-00-0a", "--mac-file", "-"}, "\n00-0a-b5-00-00-0a\n"),
            2);
  EXPECT_EQ(err(),
            "ktu-fleet: --mac-file -: line 2: 00-0a-b5-00-00-0a is named twice; see 'ktu-fleet "
            "run --help'\n");
  EXPECT_EQ(run({"run", "--mac-file", "-"}, "# nobody\n"), 2);
  EXPECT_EQ(err(), "ktu-fleet: --mac-file - names no MAC; see 'ktu-fleet run --help'\n");
  EXPECT_TRUE(endpoint_.sent.empty());
}

// Adds an image of a known size to the fixture, so that the number of blocks, their lengths and
// the digest can be foretold.
class LoadTest : public FleetRunTest {
 protected:
  void SetUp() override {
    // The base class goes first, because it sets up the temporary folder that the image is written
    // to.
    FleetRunTest::SetUp();
    image_ = write("fw.bin", std::string(1500, 'x'));  // two blocks: 1024 and 476 bytes
  }
  // The blocks sent, as (session, sequence).
  std::vector<std::pair<std::uint16_t, std::uint16_t>> blocksSent() const {
    // The session is the first word of a block and the sequence number the second. The address
    // check inside ties this helper to tests whose uploads all go to .10; a test that loads
    // another receiver has to go through the sent datagrams itself. The stop test also calls it
    // while the program is running, to count the blocks so far.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> blocks;
    for (const Sent& sent : endpoint_.sent) {
      if (sent.port == PORT_LOAD_BLOCK) {
        EXPECT_EQ(sent.address, "10.77.0.10");
        blocks.emplace_back(readWord(sent.bytes, sent.bytes.size(), 0),
                            readWord(sent.bytes, sent.bytes.size(), 2));
      }
    }
    return blocks;
  }
  std::string image_;
};

TEST_F(LoadTest, UploadsEachBlockOnceAndChecksTheVersionReportedAfter) {
  // After the two reports come the selection and block 1, answered with 8000 for "go on", then
  // block 2, answered with 8001 for "complete". Only then does the program wait for a report. B's,
  // from .11, must not count as A's; A's with APP 2.0 is the expected version and ends the wait,
  // so no timeOut() is needed.
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.10", kMacA), afterSend(),
                    afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8000), afterSend(),
                    replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8001), reportFrom("10.77.0.11", kMacB),
                    reportFrom("10.77.0.10", kMacA, "APP 2.0")});
  EXPECT_EQ(
      run({"load", image_, "--mac", "00-0a-b5-00-00-0a", "--expect-version", "APP 2.0", "--json"}),
      0);
  EXPECT_EQ(endpoint_.sent.front(), test::broadcast(PORT_SELECT, macBytes(kMacA)));
  const auto blocks = blocksSent();
  ASSERT_EQ(blocks.size(), 2U);
  // Both blocks belong to one session, and the sequence starts at 0. Messages for people count
  // from 1, so sequence 0 is "block 1" in the error texts of the other tests.
  EXPECT_EQ(blocks[0].first, blocks[1].first);
  EXPECT_EQ(blocks[0].second, 0);
  EXPECT_EQ(blocks[1].second, 1);
  // A header of 6 bytes and then the rest of the image: 1500 - 1024 = 476. The last block is sent
  // at its own length, not padded to 1024.
  EXPECT_EQ(endpoint_.sent.back().bytes.size(), 6U + 476U);
  // The digest belongs to the image that SetUp() writes, 1500 times the letter x. Another length
  // or content needs a new value here. The version before is from the report heard while
  // listening, the version after from the one that followed the upload.
  EXPECT_EQ(outLines(),
            (std::vector<std::string>{
                "{\"type\":\"result\",\"mac\":\"00-0a-b5-00-00-0a\",\"address\":\"10.77.0.10\","
                "\"operation\":\"load\","
                "\"ok\":true,\"code\":8001,\"error\":null,\"image\":\"" +
                    inJson(image_) +
                    "\",\"image_bytes\":1500,\"image_sha256\":"
                    "\"67ba149e81413097ccbf64478ad47083bf4a77402b63804074fc8ebb73f685b5\","
                    "\"application_before\":\"APP 1.0\",\"application_after\":\"APP 2.0\","
                    "\"attempts\":1,\"changed\":true,\"retried_alone\":false,"
                    "\"other_versions\":[]}",
                "{\"type\":\"summary\",\"summary\":true,\"ok\":1,\"failed\":0,\"changed\":1,"
                "\"retried_alone\":0,\"not_begun\":0,\"skipped\":0}"}));
}

// --skip-current: a target that reports the version already is sent
// nothing, counts as ok and is not changed; the others are loaded.
TEST_F(LoadTest, SkipCurrentSendsNothingToATargetThatReportsTheVersion) {
  // B is named first and so has its turn first, but the script holds no event for it between the
  // listening and A's selection: its turn passes without a datagram. The events from the first
  // afterSend() on belong to A.
  endpoint_.script({reportFrom("10.77.0.11", kMacB, "APP 2.0"), reportFrom("10.77.0.10", kMacA),
                    reportFrom("10.77.0.11", kMacB, "APP 2.0"), reportFrom("10.77.0.10", kMacA),
                    afterSend(), afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8000),
                    afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8001),
                    reportFrom("10.77.0.10", kMacA, "APP 2.0")});
  const std::string log = path("fleet-current.log");
  EXPECT_EQ(run({"load", image_, "--mac", "00-0a-b5-00-00-0b,00-0a-b5-00-00-0a", "--expect-version",
                 "APP 2.0", "--skip-current", "--json", "--log", log}),
            0);
  // B's end is logged too, unchanged, with no start: nothing began there.
  std::vector<std::string> logged;
  std::ifstream records(log);
  for (std::string line; std::getline(records, line);) {
    const auto record = nlohmann::json::parse(line);
    // A record is reduced to its MAC, its event and, for an end without a change, a remark. A
    // plain "end" in the expected list therefore also asserts that changed was true.
    logged.push_back(record.at("mac").get<std::string>() + " " +
                     record.at("event").get<std::string>() +
                     (record.at("event") == "end" && !record.at("changed") ? " unchanged" : ""));
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"00-0a-b5-00-00-0b end unchanged",
                                              "00-0a-b5-00-00-0a start", "00-0a-b5-00-00-0a end"}));
  EXPECT_EQ(endpoint_.sent.front(), test::broadcast(PORT_SELECT, macBytes(kMacA)));
  EXPECT_EQ(blocksSent().size(), 2U);  // each to 10.77.0.10, none to B
  const auto lines = outLines();
  ASSERT_EQ(lines.size(), 3U) << out();
  EXPECT_NE(lines[0].find("\"mac\":\"00-0a-b5-00-00-0b\",\"address\":\"10.77.0.11\","
                          "\"operation\":\"load\",\"ok\":true,\"code\":null,\"error\":null"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"application_before\":\"APP 2.0\",\"application_after\":\"APP "
                          "2.0\",\"attempts\":0,\"changed\":false,\"retried_alone\":false,"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"mac\":\"00-0a-b5-00-00-0a\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"changed\":true,"), std::string::npos) << lines[1];
  // The skipped target is in both ok and skipped but not in changed: 2 ok, of which 1 changed and
  // 1 skipped. Its own record says the same with 0 attempts and equal versions before and after.
  EXPECT_EQ(lines[2],
            "{\"type\":\"summary\",\"summary\":true,\"ok\":2,\"failed\":0,\"changed\":1,"
            "\"retried_alone\":0,\"not_begun\":0,\"skipped\":1}");
  EXPECT_NE(
      err().find("00-0a-b5-00-00-0b 10.77.0.11 load: reports APP 2.0 already, nothing sent\n"),
      std::string::npos)
      << err();
  // The summary tells the load from the target that needed none.
  EXPECT_NE(err().find("\n1 loaded, 1 current already, 0 failed\n"), std::string::npos) << err();
}

// How the replies decide a target's end: the last block must be confirmed,
// a refusing code is not tried again, a version that differs fails.
TEST_F(LoadTest, TheRepliesDecideTheEnd) {
  struct Case {
    const char* name;
    std::uint16_t first;
    std::uint16_t last;  // 0: never sent
    std::string_view versionAfter;
    std::size_t blocks;
    const char* line;
  };
  // The last block needs 8001; 8000 there means that the receiver still waits for more. The run
  // allows 2 retries, so the block count shows that none was used: 8002 on block 1 leaves it at 1,
  // where repeating the upload would have sent block 1 again. In the last case the upload itself
  // succeeds and the version reported afterwards fails it.
  const auto cases = std::to_array<Case>({
      {"last reply 8000", 8000, 8000, "", 2,
       "00-0a-b5-00-00-0a 10.77.0.10 load: failed: the receiver did not confirm the download, "
       "code 8000"},
      {"download failed", 8002, 0, "", 1,
       "00-0a-b5-00-00-0a 10.77.0.10 load: failed: the receiver refused block 1: the download "
       "failed, code 8002"},
      {"unknown code", 8000, 8010, "", 2,
       "00-0a-b5-00-00-0a 10.77.0.10 load: failed: unexpected reply to block 2, code 8010"},
      {"other version", 8000, 8001, "APP 1.9", 2,
       "00-0a-b5-00-00-0a 10.77.0.10 load: failed: its application version is now 'APP 1.9', "
       "not 'APP 2.0', code 8001, APP 1.0 -> APP 1.9"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endpoint_.reset();
    endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.10", kMacA), afterSend(),
                      afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, c.first)});
    if (c.last != 0) {
      endpoint_.script({afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, c.last)});
    }
    // The cases with an empty versionAfter fail during the upload, so the program never waits for
    // a report, and an event scripted for it would be left over.
    if (!c.versionAfter.empty()) {
      // Not the version expected: the window is waited out for it.
      endpoint_.script({reportFrom("10.77.0.10", kMacA, c.versionAfter), timeOut()});
    }
    EXPECT_EQ(run({"load", image_, "--mac", "00-0a-b5-00-00-0a", "--retries", "2",
                   "--expect-version", "APP 2.0"}),
              1);
    EXPECT_EQ(blocksSent().size(), c.blocks);
    const auto lines = outLines();
    ASSERT_EQ(lines.size(), 3U) << out();
    EXPECT_EQ(lines[1], c.line);
    EXPECT_EQ(endpoint_.unused(), "");
  }
}

TEST_F(LoadTest, AReplyThatDoesNotComeStartsTheUploadAgainUnderANewSession) {
  // Block 1 is confirmed and block 2 gets no reply, so the attempt is lost as a whole: the second
  // one starts at sequence 0 again, not at the missing block. The blocks sent are 0, 1, 0, 1, the
  // first two under one session and the last two under another, so the two attempts can be told
  // apart by their headers.
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.10", kMacA), afterSend(),
                    afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8000), afterSend(),
                    timeOut(), afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8000),
                    afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8001),
                    reportFrom("10.77.0.10", kMacA)});
  EXPECT_EQ(run({"load", image_, "--mac", "00-0a-b5-00-00-0a", "--retries", "1", "--timeout", "1",
                 "--listen", "1"}),
            0);
  const auto blocks = blocksSent();
  ASSERT_EQ(blocks.size(), 4U);
  EXPECT_EQ(blocks[0].first, blocks[1].first);
  EXPECT_NE(blocks[2].first, blocks[0].first);
  EXPECT_EQ(blocks[2].first, blocks[3].first);
  EXPECT_EQ(blocks[2].second, 0);
  // Without --expect-version any version in the target's own report will do, even the one it had
  // before, so APP 1.0 -> APP 1.0 is a success. The number of attempts is added to the line
  // because it took more than one.
  EXPECT_EQ(outLines().at(1),
            "00-0a-b5-00-00-0a 10.77.0.10 load: ok, code 8001, APP 1.0 -> APP 1.0, 2 attempts");
}

TEST_F(LoadTest, WithoutRetriesASilentReceiverFailsTheTarget) {
  // Neither --retries nor a reply is given, so the first silence ends the target. The message
  // takes its 2 s from --timeout, and 10060 is the Windows socket error for a timed-out operation.
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.10", kMacA), afterSend(),
                    afterSend(), timeOut()});
  EXPECT_EQ(run({"load", image_, "--mac", "00-0a-b5-00-00-0a", "--timeout", "2"}), 1);
  EXPECT_EQ(outLines().at(1),
            "00-0a-b5-00-00-0a 10.77.0.10 load: failed: block 1: no reply in 2 s (receive error "
            "10060)");
}

// After the upload, success needs the target's own report from the
// address used; the reply codes stay in the record whatever comes.
TEST_F(LoadTest, OkNeedsTheTargetsOwnReportAfterTheUpload) {
  struct Case {
    const char* name;
    test::Event after;
    int status;
    const char* line;
  };
  // The three cases share an upload that ends with 8001 and differ in the one event after it. That
  // code alone is not enough for ok, but it stays in the failure lines, so the reader sees that
  // the upload went through and what was missing was the proof.
  const auto cases = std::to_array<Case>({
      {"its own report", reportFrom("10.77.0.10", kMacA, "APP 2.0"), 0,
       "00-0a-b5-00-00-0a 10.77.0.10 load: ok, code 8001, APP 1.0 -> APP 2.0"},
      {"no report", timeOut(), 1,
       "00-0a-b5-00-00-0a 10.77.0.10 load: failed: not confirmed: no report of it from "
       "10.77.0.10 in 10 s after the upload, code 8001"},
      {"another MAC from its address", reportFrom("10.77.0.10", kMacB), 1,
       "00-0a-b5-00-00-0a 10.77.0.10 load: failed: address now held by MAC 00-0a-b5-00-00-0b, "
       "code 8001"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endpoint_.reset();
    endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.10", kMacA), afterSend(),
                      afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8000), afterSend(),
                      replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8001),
                      // Another receiver's report, from elsewhere, proves nothing.
                      reportFrom("10.77.0.11", kMacB), c.after});
    EXPECT_EQ(run({"load", image_, "--mac", "00-0a-b5-00-00-0a"}), c.status);
    EXPECT_EQ(outLines().at(1), c.line);
    EXPECT_EQ(endpoint_.unused(), "");
  }
}

// B moves from .11 to .12 while A is loaded, and C takes .11: B is worked
// at .12, where its own report came from, and nothing goes to .11. Their
// reports came during A's upload, or are still queued at B's turn.
TEST_F(LoadTest, ATargetThatMovedIsWorkedWhereItsLatestReportCameFrom) {
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "queued at the turn" : "during the upload");
    endpoint_.reset();
    endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB),
                      reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB), afterSend(),
                      afterSend()});
    // The braces give an initializer_list whose elements live as long as the variable, so it can
    // be scripted further down in the same round. The order inside matters: B is heard at .12
    // before C is heard at .11. The other way round, B would still be held to be at .11 when C
    // turns up there, which is the case of the next test.
    const auto moves = {reportFrom("10.77.0.12", kMacB), reportFrom("10.77.0.11", kMacC)};
    if (!queued) {
      // Here the moves lie between the sending of A's first block and its reply, so the program
      // meets them while it waits for that reply and has to keep them for B's turn. In the other
      // round they come after A's last report, and the program has to take them in before it
      // selects B.
      endpoint_.script(moves);
    }
    endpoint_.script({replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8000), afterSend(),
                      replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8001),
                      reportFrom("10.77.0.10", kMacA)});
    if (queued) {
      endpoint_.script(moves);
    }
    endpoint_.script({afterSend(), afterSend(), replyFrom("10.77.0.12", PORT_LOAD_BLOCK, 8000),
                      afterSend(), replyFrom("10.77.0.12", PORT_LOAD_BLOCK, 8001),
                      reportFrom("10.77.0.12", kMacB)});
    EXPECT_EQ(run({"load", image_, "--mac", "00-0a-b5-00-00-0a,00-0a-b5-00-00-0b"}), 0);
    // blocksSent() expects .10 for each block, so the addresses are collected here instead: two
    // blocks to A at .10, then two to B at .12.
    std::vector<std::string> blocksTo;
    for (const Sent& sent : endpoint_.sent) {
      if (sent.port == PORT_LOAD_BLOCK) {
        blocksTo.push_back(sent.address);
      }
    }
    EXPECT_EQ(blocksTo,
              (std::vector<std::string>{"10.77.0.10", "10.77.0.10", "10.77.0.12", "10.77.0.12"}));
    EXPECT_EQ(outLines().at(2),
              "00-0a-b5-00-00-0b 10.77.0.12 load: ok, code 8001, APP 1.0 -> APP 1.0");
    EXPECT_NE(err().find("ktu-fleet: 00-0a-b5-00-00-0b: it now reports from 10.77.0.12, not "
                         "10.77.0.11: worked there\n"),
              std::string::npos)
        << err();
    EXPECT_EQ(endpoint_.unused(), "");
  }
}

// C reports from B's address before B reports from anywhere else: B is
// refused at its turn, and nothing goes to it.
TEST_F(LoadTest, AnAddressTakenByAnotherMacSinceListeningIsRefusedAtTheTurn) {
  // C's report from .11 comes in the middle of A's upload. A is finished as usual, and the check
  // at B's turn finds two MACs at the address. One success does not hide the refusal: the status
  // is 4.
  endpoint_.script(
      {reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB),
       reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB), afterSend(), afterSend(),
       reportFrom("10.77.0.11", kMacC), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8000), afterSend(),
       replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8001), reportFrom("10.77.0.10", kMacA)});
  EXPECT_EQ(run({"load", image_, "--mac", "00-0a-b5-00-00-0a,00-0a-b5-00-00-0b"}), 4);
  EXPECT_EQ(blocksSent().size(), 2U);  // A's alone, to .10
  EXPECT_EQ(outLines().at(2),
            "00-0a-b5-00-00-0b 10.77.0.11 load: failed: ambiguous: 10.77.0.11 was heard from "
            "00-0a-b5-00-00-0c too since listening began, so it is no target");
}

// A dry run sends and logs nothing, and its records say what it would do:
// whether each target would change, and the version a load would replace.
TEST_F(LoadTest, ADryRunSendsNothingAndSaysWhatItWouldChange) {
  // Both targets are heard twice and nothing follows, so the script would show any wait for a
  // reply or for a report after an upload.
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB, "APP 2.0"),
                    reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB, "APP 2.0")});
  const std::string log = path("fleet-dry.log");
  EXPECT_EQ(run({"load", image_, "--mac", "00-0a-b5-00-00-0a,00-0a-b5-00-00-0b", "--dry-run",
                 "--expect-version", "APP 2.0", "--skip-current", "--log", log, "--json"}),
            0);
  EXPECT_NE(err().find("00-0a-b5-00-00-0a 10.77.0.10 load: dry run, nothing sent\n"),
            std::string::npos)
      << err();
  EXPECT_TRUE(endpoint_.sent.empty());
  const auto lines = outLines();
  ASSERT_EQ(lines.size(), 3U) << out();
  const auto a = nlohmann::json::parse(lines[0]);
  const auto b = nlohmann::json::parse(lines[1]);
  // would_change is the forecast and changed the fact: A would go from APP 1.0 to APP 2.0, yet
  // changed stays false because nothing was sent. B reports APP 2.0 already and --skip-current is
  // given, so for B even the forecast is false.
  EXPECT_EQ(a.at("would_change"), true) << a;
  EXPECT_EQ(a.at("application_before"), "APP 1.0") << a;
  EXPECT_EQ(a.at("changed"), false) << a;
  EXPECT_EQ(b.at("would_change"), false) << b;
  EXPECT_EQ(b.at("application_before"), "APP 2.0") << b;
  // The check holds whether the log was never created or is empty, since reading a line fails in
  // both cases.
  std::ifstream records(log);
  std::string anything;
  EXPECT_FALSE(std::getline(records, anything)) << anything;
}

// A stop asked from outside ends the work at the next block: the log keeps
// each target's start and end, the receiver left with part of the image is
// named, no further target is worked, and the status is the request's.
// Every target has its record: the one stopped between blocks ends
// interrupted, and each not begun says so.
TEST_F(LoadTest, AStopEndsTheWorkAtTheNextBlockAndTheLogSaysWhere) {
  struct Case {
    const char* name;
    StopRequest request;
    std::size_t afterBlocks;  // the stop is asked once this many blocks went
    std::vector<test::Event> work;
    int status;
    std::size_t blocks;
    std::vector<std::string> logged;  // each record's MAC, event and ok
    const char* line;                 // A's line
    const char* lineOfB;
    const char* summary;
  };
  const char* const notBegunA =
      "00-0a-b5-00-00-0a 10.77.0.10 load: failed: not begun: the campaign was stopped";
  // B is heard by the time A is worked; not when the listening stops at
  // A's first report.
  const char* const notBegunB =
      "00-0a-b5-00-00-0b 10.77.0.11 load: failed: not begun: the campaign was stopped";
  // The statuses follow the shell's custom of 128 plus the signal number: 143 for a termination,
  // 15, and 130 for an interrupt, 2. The first case leaves reports unused, since the listening
  // stops early, so this loop cannot check unused() in each round. The last case has to be one
  // that uses up its script, or TearDown() would complain.
  const auto cases = std::to_array<Case>({
      {"while listening",
       StopRequest::kTerminate,
       0,
       {},
       143,
       0,
       {"A end false", "B end false"},
       notBegunA,
       "00-0a-b5-00-00-0b - load: failed: not begun: the campaign was stopped",
       "0 ok, 2 failed, 2 not begun"},
      {"between two blocks",
       StopRequest::kInterrupt,
       1,
       {afterSend(), afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8000)},
       130,
       1,
       {"A start", "A end false", "B end false"},
       "00-0a-b5-00-00-0a 10.77.0.10 load: failed: interrupted, code 8000",
       notBegunB,
       "0 ok, 2 failed, 1 not begun"},
      {"after the last block",
       StopRequest::kInterrupt,
       2,
       {afterSend(), afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8000), afterSend(),
        replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8001), reportFrom("10.77.0.10", kMacA, "APP 2.0")},
       130,
       2,
       {"A start", "A end true", "B end false"},
       "00-0a-b5-00-00-0a 10.77.0.10 load: ok, code 8001, APP 1.0 -> APP 2.0",
       notBegunB,
       "1 ok, 1 failed, 1 not begun"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endpoint_.reset();
    endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB),
                      reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB)});
    for (const test::Event& event : c.work) {
      endpoint_.script(event);
    }
    // The stop depends on what was sent and not on time, so it comes at the same point in each
    // run. With afterBlocks 0 the condition holds from the first question on, while the program is
    // still listening. With 2 it comes after A's last block, and A is still seen through to its
    // reply and report.
    stop_ = [this, &c] {
      return blocksSent().size() >= c.afterBlocks ? c.request : StopRequest::kNone;
    };
    // A log for each case keeps the records of one round out of the comparison of the next.
    const std::string log = path(std::string("fleet-") + c.name + ".log");
    EXPECT_EQ(run({"load", image_, "--mac", "00-0a-b5-00-00-0a,00-0a-b5-00-00-0b", "--log", log}),
              c.status);
    EXPECT_EQ(blocksSent().size(), c.blocks);
    EXPECT_EQ(std::count_if(endpoint_.sent.begin(), endpoint_.sent.end(),
                            [](const Sent& sent) { return sent.address == "10.77.0.11"; }),
              0)
        << "the second target is never worked";
    std::vector<std::string> logged;
    std::ifstream records(log);
    for (std::string line; std::getline(records, line);) {
      const auto record = nlohmann::json::parse(line);
      const std::string mac = record.at("mac");
      const std::string event = record.at("event");
      logged.push_back(std::string(mac == "00-0a-b5-00-00-0a" ? "A " : "B ") + event +
                       (event == "end" ? (record.at("ok") ? " true" : " false") : ""));
      // A counts as changed once a block has gone to it, even if it ended interrupted, for its
      // memory may no longer be as before. B was never begun and is unchanged in each case.
      if (event == "end") {
        EXPECT_EQ(record.at("changed"), mac == "00-0a-b5-00-00-0a" && c.blocks > 0) << line;
      }
    }
    EXPECT_EQ(logged, c.logged);
    const auto lines = outLines();
    ASSERT_EQ(lines.size(), 4U) << out();  // the plan, A, B and the summary
    EXPECT_EQ(lines[1], c.line);
    EXPECT_EQ(lines[2], c.lineOfB);
    EXPECT_EQ(lines[3], c.summary);
    // One block of two is the one case that leaves part of an image behind: with 0 nothing was
    // sent, and with 2 the image is complete. The advice to load again must appear there and in
    // neither of the others.
    const bool partial = c.blocks == 1;
    EXPECT_EQ(err().find("00-0a-b5-00-00-0a may hold part of the image; load it again with "
                         "'ktu-fleet load " +
                         image_ + " --mac 00-0a-b5-00-00-0a'") != std::string::npos,
              partial)
        << err();
    EXPECT_NE(err().find("interrupted"), std::string::npos) << err();
    EXPECT_EQ(err().find("not begun"), std::string::npos) << "said once, by the stop: " << err();
  }
  // The function holds a reference to an element of cases, which ends with this test, so it is
  // taken away before that.
  stop_ = nullptr;
}

TEST_F(FleetRunTest, ADestructiveCommandIsConfirmedFirst) {
  struct Case {
    const char* name;
    bool terminal;
    std::string typed;
    std::vector<std::string> extra;
    bool sends;
  };
  // Typed text counts only at a terminal: the first case has a "yes" waiting on standard input and
  // is still refused. At a terminal the answer is accepted with blanks around it and in any mix of
  // case, as " Yes " shows, while an input that ends without an answer counts as no.
  const auto cases = std::to_array<Case>({
      {"no terminal, no --yes", false, "yes\n", {}, false},
      {"no terminal, --yes", false, "", {"--yes"}, true},
      {"terminal, answered no", true, "n\n", {}, false},
      {"terminal, nothing typed", true, "", {}, false},
      {"terminal, answered yes", true, " Yes \n", {}, true},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endpoint_.reset();
    // Off a terminal without --yes it is refused before listening.
    if (c.terminal || !c.extra.empty()) {
      endpoint_.script(
          {reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.10", kMacA), timeOut()});
    }
    if (c.sends) {
      endpoint_.script({afterSend(), afterSend(), replyFrom("10.77.0.10", PORT_ERASE, 8008)});
    }
    std::vector<std::string> arguments{"erase", "--mac", "00-0a-b5-00-00-0a"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(run(arguments, c.typed, c.terminal), c.sends ? 0 : 4);
    // The two datagrams are the selection and the erase request. A refusal must hold back the
    // selection as well.
    EXPECT_EQ(endpoint_.sent.size(), c.sends ? 2U : 0U);
    if (c.terminal) {
      // rfind with position 0 asks whether the text starts with this string: the question, with
      // each target and what becomes of it, must come before any other message.
      EXPECT_EQ(err().rfind("erase on 1 receiver:\n  00-0a-b5-00-00-0a  10.77.0.10  APP 1.0 -> "
                            "erased\nGo on? [y/N] ",
                            0),
                0U)
          << err();
    }
    EXPECT_EQ(endpoint_.unused(), "");
  }
}

TEST_F(FleetRunTest, AnUnconfirmedCommandSaysItsCauseOnce) {
  // Off a terminal without --yes: refused before listening, in one line.
  EXPECT_EQ(run({"erase", "--mac", "00-0a-b5-00-00-0a"}), 4);
  EXPECT_EQ(err(),
            "ktu-fleet: erase: not confirmed: standard input is no terminal; give --yes; "
            "nothing sent\n");
  EXPECT_EQ(out(), "");
  // Answered no at a terminal: the cause once on standard error, and the
  // target's line says only that it failed.
  endpoint_.reset();
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.10", kMacA), timeOut()});
  // Here the question is asked after listening, so the target is known and gets its own line and a
  // summary on standard output. In the run above nobody had been heard yet, and standard output
  // stays empty.
  EXPECT_EQ(run({"erase", "--mac", "00-0a-b5-00-00-0a"}, "n\n", true), 4);
  const std::string said = err();
  const auto first = said.find("not confirmed");
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("not confirmed", first + 1), std::string::npos) << said;
  EXPECT_EQ(out(), "00-0a-b5-00-00-0a 10.77.0.10 erase: failed: not confirmed\n0 ok, 1 failed\n");
}

TEST_F(FleetRunTest, EachRequestIsJudgedByItsReplyCode) {
  struct Case {
    const char* command;
    std::uint16_t port;
    std::uint16_t code;
    int status;
  };
  // The same code can be good for one command and bad for another: 8008 confirms erase but fails
  // eraseconfig, and 8000 is enough for run but not for erase. For run, 8123 passes as well as
  // 8000, while 8009 fails.
  const auto cases = std::to_array<Case>({
      {"erase", PORT_ERASE, 8008, 0},
      {"erase", PORT_ERASE, 8000, 1},
      {"eraseconfig", PORT_ERASE_CONFIG, 8015, 0},
      {"eraseconfig", PORT_ERASE_CONFIG, 8008, 1},
      {"run", PORT_RUN, 8000, 0},
      {"run", PORT_RUN, 8123, 0},
      {"run", PORT_RUN, 8009, 1},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.code));
    endpoint_.reset();
    // The underscore keeps the local apart from the member function run(), which is called further
    // down and would otherwise be hidden.
    const bool run_ = std::string_view(c.command) == "run";
    endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.10", kMacA)});
    if (!run_) {
      endpoint_.script(timeOut());  // erase and eraseconfig listen for the whole window
    }
    endpoint_.script({afterSend(), afterSend(), replyFrom("10.77.0.10", c.port, c.code)});
    std::vector<std::string> arguments{c.command, "--mac", "00-0a-b5-00-00-0a", "--json"};
    if (!run_) {
      arguments.emplace_back("--yes");
    }
    EXPECT_EQ(run(arguments), c.status);
    ASSERT_EQ(endpoint_.sent.size(), 2U);
    EXPECT_EQ(endpoint_.sent[1].port, c.port);
    EXPECT_NE(out().find("\"code\":" + std::to_string(c.code) + ","), std::string::npos) << out();
    EXPECT_EQ(endpoint_.unused(), "");
  }
}

class IpTest : public FleetRunTest {
 protected:
  // A at .10 and B at .11 heard for the whole window; A selected and told
  // to move to .50, and the answer from .50.
  void scriptUpToTheAnswer() {
    // The answer comes from .50, since the receiver has taken the new address by the time it
    // replies. The program therefore must not insist on a reply from .10, the address it heard the
    // target at. The code in this answer is 0.
    endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB), timeOut(),
                      afterSend(), afterSend(), replyFrom("10.77.0.50", PORT_SET_IP, 0)});
  }
  int moveAToFifty() {
    return run({"ip", "--mac", "00-0a-b5-00-00-0a", "10.77.0.50", "--yes", "--json"});
  }
};

TEST_F(IpTest, TheTargetAloneMovedIsASuccess) {
  scriptUpToTheAnswer();
  // The move is judged by reports, not by the answer. A has to be heard at .50 and B still at .11;
  // there is no timeOut(), so B's second report ends the check before the window does.
  endpoint_.script({reportFrom("10.77.0.50", kMacA), reportFrom("10.77.0.11", kMacB),
                    reportFrom("10.77.0.11", kMacB)});
  EXPECT_EQ(moveAToFifty(), 0);
  // The request for the new address is a broadcast with four bytes of payload. It names no
  // receiver, so the selection before it is what limits it to A, and the order of the two matters.
  EXPECT_EQ(endpoint_.sent, (std::vector<Sent>{test::broadcast(PORT_SELECT, macBytes(kMacA)),
                                               test::broadcast(PORT_SET_IP, {10, 77, 0, 50})}));
  EXPECT_NE(out().find("\"ok\":true,\"code\":0,"), std::string::npos) << out();
  EXPECT_NE(out().find("\"address_before\":\"10.77.0.10\",\"address_after\":\"10.77.0.50\","
                       "\"others_moved\":[]"),
            std::string::npos)
      << out();  // Its line shows where it was and where it is.
  EXPECT_NE(err().find("00-0a-b5-00-00-0a 10.77.0.10 ip: ok, code 0, 10.77.0.10 -> 10.77.0.50\n"),
            std::string::npos)
      << err();
}

TEST_F(IpTest, AnotherReceiverThatMovedTooFailsTheTargetAndIsNamed) {
  scriptUpToTheAnswer();
  // B now reports from .50 as well, so it obeyed a message meant for A. A did reach its new
  // address, but the status is 1 and B is named, because two receivers now share one address.
  endpoint_.script({reportFrom("10.77.0.50", kMacA), reportFrom("10.77.0.50", kMacB)});
  EXPECT_EQ(moveAToFifty(), 1);
  EXPECT_NE(out().find("\"others_moved\":[\"00-0a-b5-00-00-0b\"]"), std::string::npos) << out();
}

TEST_F(IpTest, TheTargetNotHeardAtTheNewAddressFails) {
  scriptUpToTheAnswer();
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB), timeOut()});
  EXPECT_EQ(moveAToFifty(), 1);
  EXPECT_NE(out().find("\"error\":\"not heard from 10.77.0.50 in 10 s\""), std::string::npos)
      << out();
  EXPECT_NE(out().find("\"address_after\":\"10.77.0.10\""), std::string::npos) << out();
  EXPECT_NE(err().find(" ip: failed: not heard from 10.77.0.50 in 10 s, code 0, 10.77.0.10 -> "
                       "10.77.0.10\n"),
            std::string::npos)
      << err();
}

TEST_F(IpTest, AnAddressAnotherReceiverHoldsIsRefusedAndNothingIsSent) {
  // That B holds .11 is known from its report alone, so this refusal comes after the window. The
  // second run has no events left to take, which shows that this PC's own address is recognised
  // without listening. The datagrams sent are not cleared in between, so the last check covers
  // both runs.
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB), timeOut()});
  EXPECT_EQ(run({"ip", "--mac", "00-0a-b5-00-00-0a", "10.77.0.11", "--yes"}), 4);
  EXPECT_TRUE(endpoint_.sent.empty());
  // This PC's own address is refused before listening.
  EXPECT_EQ(run({"ip", "--mac", "00-0a-b5-00-00-0a", "10.77.0.1", "--yes"}), 4);
  EXPECT_EQ(err(),
            "ktu-fleet: ip: 10.77.0.1 is one of this PC's own addresses: the receiver would be "
            "lost to it; nothing sent\n");
  EXPECT_TRUE(endpoint_.sent.empty());
}

// Refused before listening: no receiver heard changes it.
TEST_F(IpTest, TheSubnetsBroadcastAndNetworkAddressAreRefusedAndNothingIsSent) {
  for (const char* address : {"10.77.0.255", "10.77.0.0"}) {
    SCOPED_TRACE(address);
    endpoint_.reset();
    EXPECT_EQ(run({"ip", "--mac", "00-0a-b5-00-00-0a", address, "--yes"}), 4);
    // Comparing with a string_view compares the characters; two plain const char pointers would be
    // compared by address.
    EXPECT_EQ(err(), "ktu-fleet: ip: " + std::string(address) + " is the " +
                         (address == std::string_view("10.77.0.0") ? "network" : "broadcast") +
                         " address of 10.77.0.0/24, a subnet of this PC: a request to it would "
                         "reach every receiver there; nothing sent\n");
    EXPECT_TRUE(endpoint_.sent.empty());
  }
}

// ip is the remedy for a receiver on a broadcast address or on one that
// another MAC shares: its message is a broadcast that the selection
// narrows to the one MAC.
TEST_F(IpTest, AReceiverOnABroadcastOrSharedAddressCanBeMovedOff) {
  for (const char* from : {"10.77.0.255", "10.77.0.11"}) {
    SCOPED_TRACE(from);
    endpoint_.reset();
    // In the first round A reports from the subnet's broadcast address, in the second from the
    // same address as B. A run or an erase refuses both. Afterwards B must still be heard at .11,
    // which shows that the broadcast moved A alone.
    endpoint_.script({reportFrom(from, kMacA), reportFrom("10.77.0.11", kMacB), timeOut(),
                      afterSend(), afterSend(), replyFrom("10.77.0.50", PORT_SET_IP, 0),
                      reportFrom("10.77.0.50", kMacA), reportFrom("10.77.0.11", kMacB),
                      reportFrom("10.77.0.11", kMacB)});
    EXPECT_EQ(moveAToFifty(), 0);
    EXPECT_EQ(endpoint_.sent.back(), test::broadcast(PORT_SET_IP, {10, 77, 0, 50}));
  }
}

TEST_F(IpTest, TheNewAddressIsProbedOnTheTargetsInterfaceAndRefusedWhenAHostAnswers) {
  endpoint_.script({reportFrom("10.77.0.10", kMacA), timeOut()});
  // No receiver reported from .99, so the reports alone would let the address pass. The answer
  // prepared here stands for some other host, found by ARP, and its MAC is repeated in the
  // message.
  probeAnswer_ = {AddressProbe::End::kAnswered,
                  AddressProbe::Means::kArp,
                  {0x02, 0x00, 0x00, 0x00, 0x00, 0x99}};
  EXPECT_EQ(run({"ip", "--mac", "00-0a-b5-00-00-0a", "10.77.0.99", "--yes"}), 4);
  EXPECT_TRUE(endpoint_.sent.empty());
  EXPECT_EQ(probed_,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{kLanInterface, 0x0A4D0063}}));
  EXPECT_EQ(err(),
            "ktu-fleet: 00-0a-b5-00-00-0a: 10.77.0.99 is answered for by the host "
            "02-00-00-00-00-99 (ARP)\n")
      << err();
}

TEST_F(IpTest, AProbeThatCannotBeMadeIsSaidAndTheMoveGoesOn) {
  // 10013 is the Windows socket error for a denied permission. Not being able to ask is no proof
  // that the address is taken, so it gives a warning and the change goes on, checked against the
  // receivers heard.
  probeAnswer_ = {AddressProbe::End::kNotProbed, AddressProbe::Means::kArp, {}, 10013};
  scriptUpToTheAnswer();
  endpoint_.script({reportFrom("10.77.0.50", kMacA), reportFrom("10.77.0.11", kMacB),
                    reportFrom("10.77.0.11", kMacB)});
  EXPECT_EQ(moveAToFifty(), 0);
  EXPECT_NE(err().find("ktu-fleet: warning: whether a host answers for 10.77.0.50 could not be "
                       "asked (error 10013): only the receivers heard were checked\n"),
            std::string::npos)
      << err();
}

TEST_F(IpTest, TheAddressTheTargetHasIsNothingToDo) {
  const std::string log = path("fleet.log");
  endpoint_.script({reportFrom("10.77.0.10", kMacA), timeOut()});
  // The wish is fulfilled already, so this is a success with nothing done: no question to the
  // network about the address, no selection and no request. It is still logged, with 0 attempts
  // and no code, since no reply was involved.
  EXPECT_EQ(run({"ip", "--mac", "00-0a-b5-00-00-0a", "10.77.0.10", "--yes", "--log", log}), 0);
  EXPECT_TRUE(endpoint_.sent.empty());
  EXPECT_TRUE(probed_.empty());
  EXPECT_EQ(out(),
            "00-0a-b5-00-00-0a 10.77.0.10 ip: ok, at 10.77.0.10 already: nothing sent\n"
            "1 ok, 0 failed\n");
  std::ifstream written(log);
  std::string record;
  std::getline(written, record);
  EXPECT_NE(record.find("\"ok\":true,\"code\":null,\"error\":null,"), std::string::npos) << record;
  EXPECT_NE(record.find("\"attempts\":0,\"changed\":false,\"retried_alone\":false,"
                        "\"other_versions\":[],\"address_before\":\"10.77.0.10\","
                        "\"address_after\":"
                        "\"10.77.0.10\",\"others_moved\":[]"),
            std::string::npos)
      << record;
}

TEST_F(FleetRunTest, MacForgetsTheNeighbourEntryAndWaitsForTheNewMac) {
  // After the reply A is heard once more under its old MAC before the new one appears. That report
  // must not fail the target; the program waits on until C's MAC comes from the same address.
  endpoint_.script({reportFrom("10.77.0.10", kMacA), timeOut(), afterSend(), afterSend(),
                    replyFrom("10.77.0.10", PORT_SET_MAC, 8000), reportFrom("10.77.0.10", kMacA),
                    reportFrom("10.77.0.10", kMacC)});
  EXPECT_EQ(run({"mac", "--mac", "00-0a-b5-00-00-0a", "00-0a-b5-00-00-0c", "--yes"}), 0);
  // 0x0A4D000A is 10.77.0.10. The PC's neighbour table may still pair that address with the old
  // MAC, and unicast messages would then go to a MAC that nobody answers to, so the entry is
  // dropped once the change is accepted.
  EXPECT_EQ(forgotten_,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{kLanInterface, 0x0A4D000A}}));
  EXPECT_EQ(endpoint_.sent.back(), test::unicast("10.77.0.10", PORT_SET_MAC, macBytes(kMacC)));
}

TEST_F(FleetRunTest, MacRefusedByTheReceiverLeavesTheNeighbourEntry) {
  for (const std::uint16_t code : {REPLY_MAC_LOCKED, REPLY_MAC_REJECTED}) {
    SCOPED_TRACE(code);
    endpoint_.reset();
    // The script ends with the refusing reply: the program must not wait for a report under the
    // new MAC. The receiver keeps its old one, so the neighbour entry is still right and has to
    // stay. forgotten_ is not emptied between the rounds, so a single call in either of them fails
    // the test.
    endpoint_.script({reportFrom("10.77.0.10", kMacA), timeOut(), afterSend(), afterSend(),
                      replyFrom("10.77.0.10", PORT_SET_MAC, code)});
    EXPECT_EQ(run({"mac", "--mac", "00-0a-b5-00-00-0a", "00-0a-b5-00-00-0c", "--yes"}), 1);
    EXPECT_TRUE(forgotten_.empty());
    EXPECT_EQ(endpoint_.unused(), "");
  }
}

TEST_F(FleetRunTest, MacTakenByAnotherReceiverIsRefused) {
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacC), timeOut()});
  // The new MAC is written with colons and capitals and still has to be recognised as the one C
  // reports, so the comparison is by value and not by text. C is known from its report, so the
  // refusal comes after the window and before anything is sent.
  EXPECT_EQ(run({"mac", "--mac", "00-0a-b5-00-00-0a", "00:0A:B5:00:00:0C", "--yes"}), 4);
  EXPECT_TRUE(endpoint_.sent.empty());
}

}  // namespace
}  // namespace ktu::fleet

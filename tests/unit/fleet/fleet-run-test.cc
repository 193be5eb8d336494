// ktu-fleet run whole on the scripted endpoint: what it hears, what it
// sends to which receiver, and how each target ends.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fleet/addresses.h"
#include "fleet/program.h"
#include "receiver/protocol.h"
#include "scripted-endpoint.h"
#include "temp-folder.h"

namespace ktu::fleet {
namespace {

using test::afterSend;
using test::datagram;
using test::ScriptedEndpoint;
using test::Sent;
using test::timeOut;

constexpr MacAddress kMacA{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0a};
constexpr MacAddress kMacB{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0b};
constexpr MacAddress kMacC{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0c};
constexpr std::uint32_t kLanInterface = 2;   // holds 10.77.0.1
constexpr std::uint32_t kBareInterface = 3;  // holds no IPv4 address
constexpr std::uint32_t kPcAddress = 0x0A4D0001;

std::vector<std::uint8_t> report(const MacAddress& mac, const Ipv4Address& ip,
                                 std::string_view application = "APP 1.0") {
  std::vector<std::uint8_t> bytes(STATUS_REPORT_LENGTH);
  writeStatusReport(bytes, "BL 1.04", mac, ip, application, 0);
  return bytes;
}

test::Event reportFrom(std::string_view from, const MacAddress& mac,
                       std::string_view application = "APP 1.0",
                       std::uint32_t interface = kLanInterface) {
  const Ipv4Address ip = parseIpv4(from).value();
  return datagram(from, PORT_STATUS, report(mac, ip, application), interface, kPcAddress);
}

test::Event replyFrom(std::string_view from, std::uint16_t port, std::uint16_t code) {
  std::vector<std::uint8_t> bytes(12);
  writeWord(bytes, 0, code);
  return datagram(from, port, bytes, kLanInterface, kPcAddress);
}

// A text as a JSON string holds it: a Windows path's backslashes doubled.
std::string inJson(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  return escaped;
}

std::vector<std::uint8_t> macBytes(const MacAddress& mac) {
  return {mac.begin(), mac.end()};
}

class FleetRunTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    endpoint_.reset();
  }
  void TearDown() override {
    EXPECT_EQ(endpoint_.unused(), "") << "scripted but never used";
    TempFolderTest::TearDown();
  }

  int run(const std::vector<std::string>& arguments, const std::string& typed = {},
          bool terminal = false) {
    in_.str(typed);
    in_.clear();
    out_.str("");
    err_.str("");
    FleetContext context{in_,
                         out_,
                         err_,
                         endpoint_,
                         [] {
                           return std::vector<HostInterface>{{1, "lo", {0x7F000001}},
                                                             {kLanInterface, "eth0", {kPcAddress}},
                                                             {kBareInterface, "eth1", {}}};
                         },
                         [this](std::uint32_t interface, std::uint32_t address) {
                           forgotten_.emplace_back(interface, address);
                           return 0;
                         },
                         terminal,
                         false};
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

 private:
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(FleetRunTest, ListShowsEachReceiverOnceAndAnAmbiguousMacWithBothSources) {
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
  EXPECT_TRUE(endpoint_.sent.empty());
}

TEST_F(FleetRunTest, ListWithJsonPutsOnlyJsonOnStandardOutput) {
  endpoint_.script({reportFrom("10.77.0.10", kMacA), timeOut()});
  EXPECT_EQ(run({"list", "--json"}), 0);
  EXPECT_EQ(out(),
            "{\"type\":\"receiver\",\"mac\":\"00-0a-b5-00-00-0a\",\"address\":\"10.77.0.10\","
            "\"reported_ip\":\"10.77.0.10\",\"bootloader_version\":\"BL 1.04\","
            "\"application_version\":\"APP 1.0\",\"download_status\":0,\"interface\":\"eth0\","
            "\"changed\":false}\n"
            "{\"type\":\"summary\",\"summary\":true,\"ok\":1,\"failed\":0,\"changed\":0}\n");
  EXPECT_NE(err().find("1 receiver heard\n"), std::string::npos) << err();
}

TEST_F(FleetRunTest, ListHearingNoneEndsWithThree) {
  endpoint_.script(timeOut());
  EXPECT_EQ(run({"list", "--listen", "1"}), 3);
  EXPECT_EQ(err(), "ktu-fleet: no receiver heard\n");
}

TEST_F(FleetRunTest, APortThatCannotBeBoundEndsWithFiveBeforeAnythingIsSent) {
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
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.12", kMacA)});
  EXPECT_EQ(run({"run", "--mac", "00-0a-b5-00-00-0a"}), 4);
  EXPECT_EQ(err(),
            "ktu-fleet: 00-0a-b5-00-00-0a: ambiguous: its MAC was heard from 10.77.0.10 and "
            "10.77.0.12, so it is no target\n");
  EXPECT_TRUE(endpoint_.sent.empty());
}

TEST_F(FleetRunTest, ANamedMacNotHeardEndsWithThreeAndTheOthersAreStillWorked) {
  endpoint_.script({reportFrom("10.77.0.10", kMacA), timeOut(), afterSend(), afterSend(),
                    replyFrom("10.77.0.10", PORT_RUN, 8000)});
  EXPECT_EQ(run({"run", "--mac", "00-0a-b5-00-00-0b,00-0a-b5-00-00-0a", "--listen", "1"}), 3);
  EXPECT_EQ(outLines(), (std::vector<std::string>{
                            "00-0a-b5-00-00-0b - run: failed: not heard in 1 s",
                            "00-0a-b5-00-00-0a 10.77.0.10 run: ok, code 8000", "1 ok, 1 failed"}));
  EXPECT_EQ(endpoint_.sent,
            (std::vector<Sent>{test::broadcast(PORT_SELECT, macBytes(kMacA)),
                               test::unicast("10.77.0.10", PORT_RUN, {0x19, 0x58})}));
}

// --mac-file: the targets read from standard input, behind --mac; a bad
// line stops the program before anything is sent.
TEST_F(FleetRunTest, MacFileFromStandardInputAddsTargets) {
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

class LoadTest : public FleetRunTest {
 protected:
  void SetUp() override {
    FleetRunTest::SetUp();
    image_ = write("fw.bin", std::string(1500, 'x'));  // two blocks: 1024 and 476 bytes
  }
  // The blocks sent, as (session, sequence).
  std::vector<std::pair<std::uint16_t, std::uint16_t>> blocksSent() const {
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
  EXPECT_EQ(blocks[0].first, blocks[1].first);
  EXPECT_EQ(blocks[0].second, 0);
  EXPECT_EQ(blocks[1].second, 1);
  EXPECT_EQ(endpoint_.sent.back().bytes.size(), 6U + 476U);
  EXPECT_EQ(outLines(),
            (std::vector<std::string>{
                "{\"type\":\"result\",\"mac\":\"00-0a-b5-00-00-0a\",\"address\":\"10.77.0.10\","
                "\"operation\":\"load\","
                "\"ok\":true,\"code\":8001,\"error\":null,\"image\":\"" +
                    inJson(image_) +
                    "\",\"image_bytes\":1500,\"image_sha256\":"
                    "\"67ba149e81413097ccbf64478ad47083bf4a77402b63804074fc8ebb73f685b5\","
                    "\"application_before\":\"APP 1.0\",\"application_after\":\"APP 2.0\","
                    "\"attempts\":1,\"changed\":true}",
                "{\"type\":\"summary\",\"summary\":true,\"ok\":1,\"failed\":0,\"changed\":1}"}));
}

// --skip-current: a target that reports the version already is sent
// nothing, counts as ok and is not changed; the others are loaded.
TEST_F(LoadTest, SkipCurrentSendsNothingToATargetThatReportsTheVersion) {
  endpoint_.script({reportFrom("10.77.0.11", kMacB, "APP 2.0"), reportFrom("10.77.0.10", kMacA),
                    reportFrom("10.77.0.11", kMacB, "APP 2.0"), reportFrom("10.77.0.10", kMacA),
                    afterSend(), afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8000),
                    afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8001),
                    reportFrom("10.77.0.10", kMacA, "APP 2.0")});
  EXPECT_EQ(run({"load", image_, "--mac", "00-0a-b5-00-00-0b,00-0a-b5-00-00-0a", "--expect-version",
                 "APP 2.0", "--skip-current", "--json"}),
            0);
  EXPECT_EQ(endpoint_.sent.front(), test::broadcast(PORT_SELECT, macBytes(kMacA)));
  EXPECT_EQ(blocksSent().size(), 2U);  // each to 10.77.0.10, none to B
  const auto lines = outLines();
  ASSERT_EQ(lines.size(), 3U) << out();
  EXPECT_NE(lines[0].find("\"mac\":\"00-0a-b5-00-00-0b\",\"address\":\"10.77.0.11\","
                          "\"operation\":\"load\",\"ok\":true,\"code\":null,\"error\":null"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"application_before\":\"APP 2.0\",\"application_after\":\"APP "
                          "2.0\",\"attempts\":0,\"changed\":false}"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"mac\":\"00-0a-b5-00-00-0a\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"changed\":true}"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2],
            "{\"type\":\"summary\",\"summary\":true,\"ok\":2,\"failed\":0,\"changed\":1}");
  EXPECT_NE(
      err().find("00-0a-b5-00-00-0b 10.77.0.11 load: reports APP 2.0 already, nothing sent\n"),
      std::string::npos)
      << err();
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
    if (!c.versionAfter.empty()) {
      endpoint_.script(reportFrom("10.77.0.10", kMacA, c.versionAfter));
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
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.10", kMacA), afterSend(),
                    afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8000), afterSend(),
                    timeOut(), afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8000),
                    afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8001), timeOut()});
  EXPECT_EQ(run({"load", image_, "--mac", "00-0a-b5-00-00-0a", "--retries", "1", "--timeout", "1",
                 "--listen", "1"}),
            0);
  const auto blocks = blocksSent();
  ASSERT_EQ(blocks.size(), 4U);
  EXPECT_EQ(blocks[0].first, blocks[1].first);
  EXPECT_NE(blocks[2].first, blocks[0].first);
  EXPECT_EQ(blocks[2].first, blocks[3].first);
  EXPECT_EQ(blocks[2].second, 0);
  EXPECT_EQ(outLines().at(1),
            "00-0a-b5-00-00-0a 10.77.0.10 load: ok, code 8001, APP 1.0 -> ?, 2 attempts");
}

TEST_F(LoadTest, WithoutRetriesASilentReceiverFailsTheTarget) {
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.10", kMacA), afterSend(),
                    afterSend(), timeOut()});
  EXPECT_EQ(run({"load", image_, "--mac", "00-0a-b5-00-00-0a", "--timeout", "2"}), 1);
  EXPECT_EQ(outLines().at(1),
            "00-0a-b5-00-00-0a 10.77.0.10 load: failed: block 1: no reply in 2 s (receive error "
            "10060)");
}

TEST_F(LoadTest, ADryRunSendsNothing) {
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.10", kMacA)});
  EXPECT_EQ(run({"load", image_, "--mac", "00-0a-b5-00-00-0a", "--dry-run"}), 0);
  EXPECT_EQ(outLines().at(1), "00-0a-b5-00-00-0a 10.77.0.10 load: dry run, nothing sent");
  EXPECT_TRUE(endpoint_.sent.empty());
}

TEST_F(FleetRunTest, ADestructiveCommandIsConfirmedFirst) {
  struct Case {
    const char* name;
    bool terminal;
    std::string typed;
    std::vector<std::string> extra;
    bool sends;
  };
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
    endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.10", kMacA)});
    if (c.sends) {
      endpoint_.script({afterSend(), afterSend(), replyFrom("10.77.0.10", PORT_ERASE, 8008)});
    }
    std::vector<std::string> arguments{"erase", "--mac", "00-0a-b5-00-00-0a"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(run(arguments, c.typed, c.terminal), c.sends ? 0 : 4);
    EXPECT_EQ(endpoint_.sent.size(), c.sends ? 2U : 0U);
    if (c.terminal) {
      EXPECT_EQ(err().rfind("erase on 1 receiver:\n  00-0a-b5-00-00-0a  10.77.0.10  APP 1.0 -> "
                            "erased\nGo on? [y/N] ",
                            0),
                0U)
          << err();
    }
    EXPECT_EQ(endpoint_.unused(), "");
  }
}

TEST_F(FleetRunTest, EachRequestIsJudgedByItsReplyCode) {
  struct Case {
    const char* command;
    std::uint16_t port;
    std::uint16_t code;
    int status;
  };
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
    endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.10", kMacA), afterSend(),
                      afterSend(), replyFrom("10.77.0.10", c.port, c.code)});
    std::vector<std::string> arguments{c.command, "--mac", "00-0a-b5-00-00-0a", "--json"};
    if (std::string_view(c.command) != "run") {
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
    endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB), timeOut(),
                      afterSend(), afterSend(), replyFrom("10.77.0.50", PORT_SET_IP, 0)});
  }
  int moveAToFifty() {
    return run({"ip", "--mac", "00-0a-b5-00-00-0a", "10.77.0.50", "--yes", "--json"});
  }
};

TEST_F(IpTest, TheTargetAloneMovedIsASuccess) {
  scriptUpToTheAnswer();
  endpoint_.script({reportFrom("10.77.0.50", kMacA), reportFrom("10.77.0.11", kMacB)});
  EXPECT_EQ(moveAToFifty(), 0);
  EXPECT_EQ(endpoint_.sent, (std::vector<Sent>{test::broadcast(PORT_SELECT, macBytes(kMacA)),
                                               test::broadcast(PORT_SET_IP, {10, 77, 0, 50})}));
  EXPECT_NE(out().find("\"ok\":true,\"code\":0,"), std::string::npos) << out();
  EXPECT_NE(out().find("\"address_before\":\"10.77.0.10\",\"address_after\":\"10.77.0.50\","
                       "\"others_moved\":[]"),
            std::string::npos)
      << out();
}

TEST_F(IpTest, AnotherReceiverThatMovedTooFailsTheTargetAndIsNamed) {
  scriptUpToTheAnswer();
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
}

TEST_F(IpTest, AnAddressAnotherReceiverHoldsIsRefusedAndNothingIsSent) {
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB), timeOut()});
  EXPECT_EQ(run({"ip", "--mac", "00-0a-b5-00-00-0a", "10.77.0.11", "--yes"}), 4);
  EXPECT_TRUE(endpoint_.sent.empty());
  endpoint_.script({reportFrom("10.77.0.10", kMacA), timeOut()});
  EXPECT_EQ(run({"ip", "--mac", "00-0a-b5-00-00-0a", "10.77.0.1", "--yes"}), 4);  // this PC's
  EXPECT_TRUE(endpoint_.sent.empty());
}

TEST_F(FleetRunTest, MacForgetsTheNeighbourEntryAndWaitsForTheNewMac) {
  endpoint_.script({reportFrom("10.77.0.10", kMacA), timeOut(), afterSend(), afterSend(),
                    replyFrom("10.77.0.10", PORT_SET_MAC, 8000), reportFrom("10.77.0.10", kMacA),
                    reportFrom("10.77.0.10", kMacC)});
  EXPECT_EQ(run({"mac", "--mac", "00-0a-b5-00-00-0a", "00-0a-b5-00-00-0c", "--yes"}), 0);
  EXPECT_EQ(forgotten_,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{kLanInterface, 0x0A4D000A}}));
  EXPECT_EQ(endpoint_.sent.back(), test::unicast("10.77.0.10", PORT_SET_MAC, macBytes(kMacC)));
}

TEST_F(FleetRunTest, MacRefusedByTheReceiverLeavesTheNeighbourEntry) {
  for (const std::uint16_t code : {REPLY_MAC_LOCKED, REPLY_MAC_REJECTED}) {
    SCOPED_TRACE(code);
    endpoint_.reset();
    endpoint_.script({reportFrom("10.77.0.10", kMacA), timeOut(), afterSend(), afterSend(),
                      replyFrom("10.77.0.10", PORT_SET_MAC, code)});
    EXPECT_EQ(run({"mac", "--mac", "00-0a-b5-00-00-0a", "00-0a-b5-00-00-0c", "--yes"}), 1);
    EXPECT_TRUE(forgotten_.empty());
    EXPECT_EQ(endpoint_.unused(), "");
  }
}

TEST_F(FleetRunTest, MacTakenByAnotherReceiverIsRefused) {
  endpoint_.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacC), timeOut()});
  EXPECT_EQ(run({"mac", "--mac", "00-0a-b5-00-00-0a", "00:0A:B5:00:00:0C", "--yes"}), 4);
  EXPECT_TRUE(endpoint_.sent.empty());
}

}  // namespace
}  // namespace ktu::fleet

/*
 * Tests how the tool finds a receiver and shows its status, with a scripted endpoint standing in
 * for the network. A test queues datagrams or time-outs, runs discoverReceiver or cmdStatus on a
 * string console, then checks the printed text, the globals receiverAddress and receiverMac, and
 * the calls and sends the endpoint recorded. Script entries are used up in order, one for each
 * receive, so discardQueuedDatagrams can count what the code under test left unread.
 */
#include <gtest/gtest.h>

#include "shell/receiver-status.h"
#include "shell/tool-link.h"
#include "test-support.h"

namespace ktu {
namespace {

using test::bytes;
using test::datagram;
using test::timeOut;

constexpr std::string_view kReportText =
    "\n Bootloader Firmware:  BL-1.07\n"
    "Application Firmware:  Not installed.\n"
    "         Receiver IP:  192.168.1.10\n"
    "        Receiver MAC:  00-0a-b5-01-02-ff\n"
    "     Download status:  258\n";

// The status 258 is 0x0102, so its two bytes differ and reading them in the wrong order would
// print 513. The empty application text is what makes the report say "Not installed."
std::vector<std::uint8_t> sampleReport() {
  return test::statusReport("BL-1.07", {0x00, 0x0A, 0xB5, 0x01, 0x02, 0xFF}, {192, 168, 1, 10}, "",
                            258);
}

class DiscoveryTest : public test::ScriptedLinkTest {
 protected:
  // receiverAddress and receiverMac are globals that outlive a test; without the reset, a receiver
  // selected in one test would still count as selected in the next.
  void SetUp() override {
    ScriptedLinkTest::SetUp();
    receiverAddress = {};
    receiverMac = {};
  }
  test::StringConsole console_;
};

TEST_F(DiscoveryTest, SelectsTheFirstReportShowsItAndBroadcastsItsMac) {
  endpoint_.script(
      {datagram("127.0.0.10", PORT_STATUS, sampleReport(), 3, 0xC0A8010F),
       datagram("127.0.0.11", PORT_STATUS,
                test::statusReport("other", {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1}, "x", 1), 4)});
  EXPECT_EQ(discoverReceiver(console_, test::kShortTimeoutMs), 0);
  EXPECT_EQ(console_.output(), kReportText);
  EXPECT_EQ(dottedDecimal(receiverAddress), "127.0.0.10");
  EXPECT_EQ(receiverMac, (MacAddress{0x00, 0x0A, 0xB5, 0x01, 0x02, 0xFF}));
  EXPECT_EQ(
      endpoint_.sent,
      (std::vector{test::broadcast(PORT_SELECT, bytes({0x00, 0x0A, 0xB5, 0x01, 0x02, 0xFF}))}));
  // The link is opened on the tool's port with the given time-out, and the
  // selection leaves by the way the selected report came in.
  const std::vector<std::string> expected{
      "openLink(6482, 300)",
      "receiveDatagram: 106 bytes from 127.0.0.10:6483",
      "sendPathOf(127.0.0.10 by interface 3 at 192.168.1.15)",
      "broadcastDatagram: 6 bytes to port 6490 by interface 3 at 192.168.1.15",
  };
  EXPECT_EQ(endpoint_.calls, expected);
  EXPECT_EQ(discardQueuedDatagrams(), 1) << "the second report stays unread";
}

TEST_F(DiscoveryTest, KeepsWaitingWithAFailureLineForEachEmptyWait) {
  // Two time-outs, then a report: each empty wait prints its two lines and the loop receives
  // again, so the result is still 0.
  endpoint_.script({timeOut(), timeOut(), datagram("127.0.0.1", PORT_STATUS, sampleReport())});
  EXPECT_EQ(discoverReceiver(console_, test::kShortTimeoutMs), 0);
  const std::string failure = "Receive Socket Error = 10060\nNo Q41s were detected on this LAN.\n";
  EXPECT_EQ(console_.output(), failure + failure + std::string(kReportText));
}

TEST_F(DiscoveryTest, PortHeldElsewhereIsReportedAndFails) {
  endpoint_.failOpen(wsa::kAddressInUse);
  EXPECT_EQ(discoverReceiver(console_, test::kShortTimeoutMs), 1);
  EXPECT_EQ(console_.output(), "Cannot Create Socket = 10048\n");
  EXPECT_TRUE(endpoint_.sent.empty());
}

using StatusTest = DiscoveryTest;

TEST_F(StatusTest, ShowsTheOldestQueuedDatagramFromAnyPort) {
  // The first datagram comes from PORT_ERASE and is shown all the same, as the sender's port is
  // not checked. Its status 65535 is the largest 16-bit value and would print as -1 if taken as
  // signed.
  endpoint_.script(
      {datagram("127.0.0.20", PORT_ERASE,
                test::statusReport("late", {2, 2, 2, 2, 2, 2}, {10, 0, 0, 5}, "app 1", 65535)),
       datagram("127.0.0.1", PORT_STATUS, sampleReport())});
  cmdStatus(console_);
  EXPECT_EQ(console_.output(),
            "\n Bootloader Firmware:  late\n"
            "Application Firmware:  app 1\n"
            "         Receiver IP:  10.0.0.5\n"
            "        Receiver MAC:  02-02-02-02-02-02\n"
            "     Download status:  65535\n");
  EXPECT_EQ(receiverMac, (MacAddress{2, 2, 2, 2, 2, 2}));
  EXPECT_EQ(discardQueuedDatagrams(), 1) << "one receive only";
}

TEST_F(StatusTest, OnlyTheSelectedReceiversReportsSetTheSendPath) {
  receiverAddress = {127, 0, 0, 1};
  endpoint_.script({datagram("127.0.0.20", PORT_STATUS, sampleReport(), 4),
                    datagram("127.0.0.1", PORT_STATUS, sampleReport(), 5)});
  cmdStatus(console_);
  cmdStatus(console_);
  EXPECT_EQ(endpoint_.calls, (std::vector<std::string>{
                                 "receiveDatagram: 106 bytes from 127.0.0.20:6483",
                                 "receiveDatagram: 106 bytes from 127.0.0.1:6483",
                                 "sendPathOf(127.0.0.1 by interface 5 at 127.0.0.1)",
                             }));
}

TEST_F(StatusTest, NothingWithinTheTimeOutKeepsTheMac) {
  // A MAC that is not zero, so that clearing it on a time-out would be noticed.
  receiverMac = {9, 9, 9, 9, 9, 9};
  endpoint_.script(timeOut());
  cmdStatus(console_);
  EXPECT_EQ(console_.output(), "Q41 status not received.\n");
  EXPECT_EQ(receiverMac, (MacAddress{9, 9, 9, 9, 9, 9}));
}

TEST_F(StatusTest, ShortOrEmptyDatagramShowsZeroesForWhatItLacked) {
  // The first datagram has 12 bytes: ten of bootloader text, then the first two of the MAC, so the
  // last four MAC bytes show as 00. The second is empty and must show zeroes, not the BL and aa-bb
  // of the one before.
  endpoint_.script(
      {datagram("127.0.0.1", PORT_STATUS, bytes({'B', 'L', 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB})),
       datagram("127.0.0.1", PORT_STATUS, {})});
  cmdStatus(console_);
  cmdStatus(console_);
  EXPECT_EQ(console_.output(),
            "\n Bootloader Firmware:  BL\n"
            "Application Firmware:  Not installed.\n"
            "         Receiver IP:  0.0.0.0\n"
            "        Receiver MAC:  aa-bb-00-00-00-00\n"
            "     Download status:  0\n"
            "\n Bootloader Firmware:  \n"
            "Application Firmware:  Not installed.\n"
            "         Receiver IP:  0.0.0.0\n"
            "        Receiver MAC:  00-00-00-00-00-00\n"
            "     Download status:  0\n");
}

// The bootloader literal is split after \x07 because a hex escape takes in every hex digit that
// follows, and the B of BL is one. In the application text 0x7f, 0x01 and 0x1f each become a
// question mark, while 0xe9 and 0xff pass through.
TEST_F(StatusTest, ControlBytesInTheTextsShowAsQuestionMarks) {
  // ESC [2J would clear the technician's screen, BEL ring; bytes from 0x80
  // up are left alone.
  endpoint_.script(
      datagram("127.0.0.1", PORT_STATUS,
               test::statusReport("\x1b[2J\x07"
                                  "BL",
                                  {1, 2, 3, 4, 5, 6}, {10, 0, 0, 1}, "A\x7f\x01\x1f\xe9\xff", 0)));
  cmdStatus(console_);
  EXPECT_EQ(console_.output(),
            "\n Bootloader Firmware:  ?[2J?BL\n"
            "Application Firmware:  A???\xe9\xff\n"
            "         Receiver IP:  10.0.0.1\n"
            "        Receiver MAC:  01-02-03-04-05-06\n"
            "     Download status:  0\n");
}

}  // namespace
}  // namespace ktu

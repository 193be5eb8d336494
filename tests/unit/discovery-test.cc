#include "receiver/discovery.h"

#include <gtest/gtest.h>

#include "link/endpoint.h"
#include "link/exchange.h"
#include "test-support.h"

namespace ktu {
namespace {

using test::bytes;
using test::Peer;

constexpr std::string_view kReportText =
    "\n Bootloader Firmware:  BL-1.07\n"
    "Application Firmware:  Not installed.\n"
    "         Receiver IP:  192.168.1.10\n"
    "        Receiver MAC:  00-0a-b5-01-02-ff\n"
    "     Download status:  258\n";

std::vector<std::uint8_t> sampleReport() {
  return test::statusReport("BL-1.07", {0x00, 0x0A, 0xB5, 0x01, 0x02, 0xFF}, {192, 168, 1, 10}, "",
                            258);
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiverAddress.clear();
    receiverMac = {};
  }
  void TearDown() override { linkSocket.close(); }
  test::StringConsole console_;
};

TEST_F(DiscoveryTest, SelectsTheFirstReportShowsItAndBroadcastsItsMac) {
  Peer selectionListener(PORT_SELECT, "0.0.0.0");
  Peer first(PORT_STATUS, "127.0.0.10");
  Peer second(PORT_STATUS, "127.0.0.11");
  std::jthread receivers = test::sendAfter(std::chrono::milliseconds(50), [&] {
    first.send(sampleReport());
    second.send(test::statusReport("other", {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1}, "x", 1));
  });
  EXPECT_EQ(discoverReceiver(console_, test::kShortTimeoutMs), 0);
  receivers.join();
  EXPECT_EQ(console_.output(), kReportText);
  EXPECT_EQ(receiverAddress, "127.0.0.10");
  EXPECT_EQ(receiverMac, (MacAddress{0x00, 0x0A, 0xB5, 0x01, 0x02, 0xFF}));

  const auto selection = selectionListener.receive();
  EXPECT_EQ(selection.payload, bytes({0x00, 0x0A, 0xB5, 0x01, 0x02, 0xFF}));
  EXPECT_EQ(selection.senderPort, TOOL_PORT);
}

TEST_F(DiscoveryTest, KeepsWaitingWithAFailureLineForEachEmptyWait) {
  Peer receiver(PORT_STATUS);
  std::jthread late = test::sendAfter(std::chrono::milliseconds(2 * test::kShortTimeoutMs + 150),
                                      [&] { receiver.send(sampleReport()); });
  EXPECT_EQ(discoverReceiver(console_, test::kShortTimeoutMs), 0);
  late.join();
  const std::string failure = "Receive Socket Error = 10060\nNo Q41s were detected on this LAN.\n";
  EXPECT_EQ(console_.output(), failure + failure + std::string(kReportText));
}

TEST_F(DiscoveryTest, PortHeldElsewhereIsReportedAndFails) {
  UdpSocket holder;
  ASSERT_EQ(holder.openBound(TOOL_PORT), 0);
  EXPECT_EQ(discoverReceiver(console_, test::kShortTimeoutMs), 1);
  EXPECT_EQ(console_.output(), "Cannot Create Socket = 10048\n");
}

class StatusTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    ASSERT_EQ(openLink(TOOL_PORT, test::kShortTimeoutMs), 0);
  }
};

TEST_F(StatusTest, ShowsTheOldestQueuedDatagramFromAnyPort) {
  Peer stray(PORT_ERASE, "127.0.0.20");
  Peer receiver(PORT_STATUS);
  stray.send(test::statusReport("late", {2, 2, 2, 2, 2, 2}, {10, 0, 0, 5}, "app 1", 65535));
  receiver.send(sampleReport());
  cmdStatus(console_);
  EXPECT_EQ(console_.output(),
            "\n Bootloader Firmware:  late\n"
            "Application Firmware:  app 1\n"
            "         Receiver IP:  10.0.0.5\n"
            "        Receiver MAC:  02-02-02-02-02-02\n"
            "     Download status:  65535\n");
  EXPECT_EQ(receiverMac, (MacAddress{2, 2, 2, 2, 2, 2}));
}

TEST_F(StatusTest, NothingWithinTheTimeOutKeepsTheMac) {
  receiverMac = {9, 9, 9, 9, 9, 9};
  cmdStatus(console_);
  EXPECT_EQ(console_.output(), "Q41 status not received.\n");
  EXPECT_EQ(receiverMac, (MacAddress{9, 9, 9, 9, 9, 9}));
}

TEST_F(StatusTest, ShortOrEmptyDatagramShowsZeroesForWhatItLacked) {
  Peer receiver(PORT_STATUS);
  receiver.send(bytes({'B', 'L', 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB}));
  receiver.send({});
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

TEST_F(StatusTest, ControlBytesInTheTextsShowAsQuestionMarks) {
  Peer receiver(PORT_STATUS);
  // ESC [2J would clear the technician's screen, BEL ring; bytes from 0x80
  // up are left alone.
  receiver.send(
      test::statusReport("\x1b[2J\x07"
                         "BL",
                         {1, 2, 3, 4, 5, 6}, {10, 0, 0, 1}, "A\x7f\x01\x1f\xe9\xff", 0));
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

// erase, eraseconfig, run, mac and ip against scripted receivers.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "link/endpoint.h"
#include "link/exchange.h"
#include "receiver/application-commands.h"
#include "receiver/discovery.h"
#include "receiver/identity-commands.h"
#include "receiver/protocol.h"
#include "test-support.h"

namespace ktu {
namespace {

using test::bytes;

constexpr std::string_view kTimeOut = "Receive Socket Error = 10060\n";

using CommandTest = test::LinkTest;

struct ApplicationCase {
  void (*command)(Console&);
  std::uint16_t port;
  std::vector<std::uint16_t> replies;
  std::string output;
};

TEST_F(CommandTest, ApplicationCommandsReportEachReplyRow) {
  const auto cases = std::to_array<ApplicationCase>({
      {cmdErase, PORT_ERASE, {8008}, "Application Code Erased.\n"},
      {cmdErase, PORT_ERASE, {8015}, "Erase command verification error.\n"},
      {cmdErase, PORT_ERASE, {}, std::string(kTimeOut)},
      {cmdEraseConfig, PORT_ERASE_CONFIG, {8015}, "Configuration erased.\n"},
      {cmdEraseConfig, PORT_ERASE_CONFIG, {8008}, "Configuration erase failed.\n"},
      {cmdEraseConfig, PORT_ERASE_CONFIG, {}, std::string(kTimeOut)},
      {cmdRun, PORT_RUN, {8009}, "This Q41 has no application code installed.\n"},
      {cmdRun, PORT_RUN, {8000}, "Application running ...\n"},
      {cmdRun, PORT_RUN, {12345}, "Application running ...\n"},
      {cmdRun, PORT_RUN, {}, std::string(kTimeOut)},
  });
  for (const auto& c : cases) {
    test::ScriptedReceiver receiver(c.port, c.replies);
    test::StringConsole console("run");
    c.command(console);
    EXPECT_EQ(console.output(), c.output) << c.port;
    EXPECT_EQ(console.rest(), "run") << "reads no argument";
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0], bytes({c.port >> 8, c.port & 0xFF}));
  }
}

TEST_F(CommandTest, ReplyShorterThanTwoBytesTakesTheOtherRow) {
  test::Peer receiver(PORT_ERASE);
  std::thread answer([&] {
    const auto got = receiver.receive();
    receiver.send(bytes({0x1F}), got.senderPort);
  });
  test::StringConsole console;
  cmdErase(console);
  answer.join();
  EXPECT_EQ(console.output(), "Erase command verification error.\n");
}

struct MacCase {
  std::vector<std::uint16_t> replies;
  std::string output;
  bool arpAndStatus;
};

TEST_F(CommandTest, MacSendsTheTypedBytesAndHandlesEachReply) {
  const auto cases = std::to_array<MacCase>({
      {{8000}, "\n<" + std::string(commandLineFor(SystemCommand::kDeleteArpCache)) + ">", true},
      {{8007}, "\nMAC address is write protected.\n", false},
      {{8011}, "\nThis not a valid Talvo MAC address.\n", false},
      {{}, "\n" + std::string(kTimeOut), false},
  });
  for (const auto& c : cases) {
    test::ScriptedReceiver receiver(PORT_SET_MAC, c.replies);
    // The report comes after the reply: one queued before it would be
    // skipped by the wait for the reply.
    test::Peer status(PORT_STATUS);
    std::jthread report = test::sendAfter(std::chrono::milliseconds(100), [&] {
      status.send(test::statusReport("b", {0, 0x1B, 0xC5, 0, 0, 0x2A}, {1, 2, 3, 4}, "", 0));
    });
    test::StringConsole console("00-1b-C5-00-00-2a status");
    cmdMac(console);
    report.join();
    EXPECT_EQ(console.output().substr(0, c.output.size()), c.output);
    EXPECT_EQ(console.commands.size(), c.arpAndStatus ? 1U : 0U);
    if (c.arpAndStatus) {
      EXPECT_NE(console.output().find("Receiver MAC:  00-1b-c5-00-00-2a"), std::string::npos);
    }
    EXPECT_EQ(console.rest(), " status");
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0], bytes({0x00, 0x1B, 0xC5, 0x00, 0x00, 0x2A}));
  }
}

TEST_F(CommandTest, MalformedAddressesSendNothingAndLeaveTheRest) {
  test::Peer macPort(PORT_SET_MAC, "127.0.0.1", test::kShortTimeoutMs);
  test::Peer ipPort(PORT_SET_IP, "0.0.0.0", test::kShortTimeoutMs);
  test::StringConsole mac("00:1b:c5:00:00:2a");
  cmdMac(mac);
  EXPECT_EQ(mac.output(), "\nInvalid MAC address.\n");
  EXPECT_EQ(mac.rest(), ":1b:c5:00:00:2a");
  test::StringConsole ip("10,0,0,5");
  cmdIp(ip);
  EXPECT_EQ(ip.output(), "\nInvalid IP address.\n");
  EXPECT_EQ(ip.rest(), ",0,0,5");
  test::StringConsole ended("10.0.");
  cmdIp(ended);
  EXPECT_EQ(ended.output(), "\nInvalid IP address.\n");
  EXPECT_EQ(macPort.receive().result, wsa::kTimedOut);
  EXPECT_EQ(ipPort.receive().result, wsa::kTimedOut);
}

class IpTest : public CommandTest {
 protected:
  // Plays the receiver's side of set-IP: takes the request, then answers
  // from `answerer`, unless that is empty.
  void answerFrom(std::string_view answerer) {
    listener_ = std::thread([this, answerer] {
      const auto request = setIp_.receive();
      requests_.push_back(request.payload);
      if (!answerer.empty()) {
        test::Peer answering(PORT_SET_IP, answerer);
        answering.send({});
      }
    });
  }
  void TearDown() override {
    if (listener_.joinable()) {
      listener_.join();
    }
    CommandTest::TearDown();
  }
  // Bound to the broadcast address, so that the answering sockets can hold
  // the same port on their own addresses.
  test::Peer setIp_{PORT_SET_IP, "255.255.255.255"};
  std::thread listener_;
  std::vector<std::vector<std::uint8_t>> requests_;
};

TEST_F(IpTest, TheAnsweringHostBecomesTheReceiverWhateverItsAddress) {
  // The new address, the old one (a receiver that answers before it moves,
  // or refuses), or another host: the first answer from the port counts.
  for (const char* answerer : {"127.0.0.44", "127.0.0.1", "127.0.0.66"}) {
    receiverAddress = "127.0.0.1";
    requests_.clear();
    answerFrom(answerer);
    test::Peer status(PORT_STATUS, "127.0.0.44");
    test::StringConsole console("127.0.0.44");
    std::jthread report = test::sendAfter(std::chrono::milliseconds(100), [&] {
      status.send(test::statusReport("b", {1, 2, 3, 4, 5, 6}, {127, 0, 0, 44}, "", 0));
    });
    cmdIp(console);
    report.join();
    listener_.join();
    EXPECT_EQ(receiverAddress, answerer);
    ASSERT_EQ(requests_.size(), 1U);
    EXPECT_EQ(requests_[0], bytes({127, 0, 0, 44}));
    EXPECT_EQ(console.output().rfind("\n\n Bootloader Firmware:  b\n", 0), 0U) << answerer;
  }
}

TEST_F(IpTest, NoAnswerFailsAndKeepsTheOldAddress) {
  answerFrom("");
  test::StringConsole console("127.0.0.44");
  cmdIp(console);
  EXPECT_EQ(console.output(), "\n" + std::string(kTimeOut) + "\nFailed to change IP address.\n");
  EXPECT_EQ(receiverAddress, "127.0.0.1");
}

}  // namespace
}  // namespace ktu

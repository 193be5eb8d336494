#include "link/exchange.h"

#include <gtest/gtest.h>

#include "link/endpoint.h"
#include "receiver/protocol.h"
#include "test-support.h"

namespace ktu {
namespace {

using test::bytes;
using test::Peer;

class ExchangeTest : public test::LinkTest {
 protected:
  test::StringConsole console_;
  Datagram request_;
  Datagram reply_;
};

TEST_F(ExchangeTest, ReplyFromTheReceiverAtTheRequestPortIsAccepted) {
  Peer receiver(PORT_ERASE);
  writeRequestCode(request_.payload, PORT_ERASE);
  std::thread answer([&] {
    const auto got = receiver.receive();
    EXPECT_EQ(got.payload, bytes({0x19, 0x57}));
    receiver.send(bytes({0x1F, 0x48}), got.senderPort);
  });
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 0);
  answer.join();
  EXPECT_EQ(replyCode(reply_.payload, 2), REPLY_ERASED);
  EXPECT_EQ(request_.peerAddress, "127.0.0.1");
  EXPECT_EQ(request_.peerPort, PORT_ERASE);
  EXPECT_EQ(console_.output(), "");
}

TEST_F(ExchangeTest, OtherPortsAndOtherHostsAreSkippedSilently) {
  Peer status(PORT_STATUS);
  Peer stranger(PORT_ERASE, "127.0.0.9");
  Peer receiver(PORT_ERASE);
  status.send(bytes({1}));
  stranger.send(bytes({2}));
  receiver.send(bytes({3}));
  EXPECT_EQ(awaitReply(console_, reply_, PORT_ERASE, std::string_view("127.0.0.1")), 0);
  EXPECT_EQ(reply_.payload[0], 3);
  EXPECT_EQ(console_.output(), "");
}

TEST_F(ExchangeTest, WithoutExpectedSenderAnyHostAtThePortIsAccepted) {
  Peer stranger(PORT_STATUS, "127.0.0.9");
  stranger.send(bytes({2}));
  EXPECT_EQ(awaitReply(console_, reply_, PORT_STATUS), 0);
  EXPECT_EQ(reply_.peerAddress, "127.0.0.9");
}

TEST_F(ExchangeTest, HundredthUnacceptableDatagramEndsTheWait) {
  Peer status(PORT_STATUS);
  Peer receiver(PORT_RUN);
  for (int i = 0; i < AWAIT_ATTEMPTS; ++i) {
    status.send(bytes({1}));
  }
  receiver.send(bytes({0x1F, 0x49}));  // queued behind them
  EXPECT_EQ(awaitReply(console_, reply_, PORT_RUN, std::string_view("127.0.0.1")), 1);
  EXPECT_EQ(console_.output(), "Message reply not received!\n");
  EXPECT_EQ(awaitReply(console_, reply_, PORT_RUN), 0) << "the reply stayed queued";

  // With 99 of them the reply is the 100th receive, and is taken.
  for (int i = 0; i < AWAIT_ATTEMPTS - 1; ++i) {
    status.send(bytes({1}));
  }
  receiver.send(bytes({0x1F, 0x49}));
  EXPECT_EQ(awaitReply(console_, reply_, PORT_RUN), 0);
  EXPECT_EQ(reply_.peerPort, PORT_RUN);
}

TEST_F(ExchangeTest, SilenceIsOneTimeOutLineAndTheRequestIsNotRepeated) {
  Peer receiver(PORT_ERASE, "127.0.0.1", 3 * test::kShortTimeoutMs);
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 1);
  EXPECT_EQ(console_.output(), "Receive Socket Error = 10060\n");
  EXPECT_EQ(receiver.receive().result, 2);
  EXPECT_EQ(receiver.receive().result, wsa::kTimedOut) << "sent once only";
}

TEST_F(ExchangeTest, OversizedDatagramEndsTheWaitWith10040) {
  Peer receiver(PORT_ERASE);
  receiver.send(std::vector<std::uint8_t>(1501, 0));
  EXPECT_EQ(awaitReply(console_, reply_, PORT_ERASE, std::string_view("127.0.0.1")), 1);
  EXPECT_EQ(console_.output(), "Receive Socket Error = 10040\n");
}

TEST_F(ExchangeTest, WhatCameBeforeARequestIsNotItsReply) {
  Peer receiver(PORT_ERASE, "127.0.0.1", 3 * test::kShortTimeoutMs);
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 1);
  const auto first = receiver.receive();
  // Too late for the first wait, and a second copy of it.
  receiver.send(bytes({0x1F, 0x48}), first.senderPort);
  receiver.send(bytes({0x1F, 0x48}), first.senderPort);
  std::thread answer([&] {
    const auto second = receiver.receive();
    receiver.send(bytes({0x1F, 0x3F}), second.senderPort);
  });
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 0);
  answer.join();
  EXPECT_EQ(replyCode(reply_.payload, 2), 7999) << "the reply to the second request";
}

TEST_F(ExchangeTest, RequestGoesToTheCurrentReceiverAddress) {
  Peer moved(PORT_ERASE, "127.0.0.5");
  receiverAddress = "127.0.0.5";
  std::thread answer([&] {
    const auto got = moved.receive();
    moved.send(bytes({0x1F, 0x48}), got.senderPort);
  });
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 0);
  answer.join();
  EXPECT_EQ(reply_.peerAddress, "127.0.0.5");
}

}  // namespace
}  // namespace ktu

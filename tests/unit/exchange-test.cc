#include "link/exchange.h"

#include <gtest/gtest.h>

#include "receiver/protocol.h"
#include "shell/tool-link.h"
#include "test-support.h"

namespace ktu {
namespace {

using test::afterSend;
using test::bytes;
using test::datagram;
using test::timeOut;
using test::unicast;

class ExchangeTest : public test::ScriptedLinkTest {
 protected:
  test::StringConsole console_;
  Datagram request_;
  Datagram reply_;
};

TEST_F(ExchangeTest, ReplyFromTheReceiverAtTheRequestPortIsAccepted) {
  endpoint_.script({afterSend(), datagram("127.0.0.1", PORT_ERASE, bytes({0x1F, 0x48}))});
  writeRequestCode(request_.payload, PORT_ERASE);
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 0);
  EXPECT_EQ(endpoint_.sent, (std::vector{unicast("127.0.0.1", PORT_ERASE, bytes({0x19, 0x57}))}));
  EXPECT_EQ(replyCode(reply_.payload, 2), REPLY_ERASED);
  EXPECT_EQ(request_.peerAddress, "127.0.0.1");
  EXPECT_EQ(request_.peerPort, PORT_ERASE);
  EXPECT_EQ(console_.output(), "");
}

TEST_F(ExchangeTest, OtherPortsAndOtherHostsAreSkippedSilently) {
  endpoint_.script({afterSend(), datagram("127.0.0.1", PORT_STATUS, bytes({1}), 4),
                    datagram("127.0.0.9", PORT_ERASE, bytes({2}), 4),
                    datagram("127.0.0.1", PORT_ERASE, bytes({3}), 5, 0x0A000002), afterSend(),
                    datagram("127.0.0.1", PORT_ERASE, bytes({4}), 5, 0x0A000002)});
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 0);
  EXPECT_EQ(reply_.payload[0], 3);
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 0);
  EXPECT_EQ(console_.output(), "");
  // Later sends go the way of the accepted reply alone.
  EXPECT_EQ(endpoint_.calls, (std::vector<std::string>{
                                 "discardQueuedDatagrams: 0",
                                 "sendToReceiver: 2 bytes to 127.0.0.1:6487 by the routing table",
                                 "receiveDatagram: 1 bytes from 127.0.0.1:6483",
                                 "receiveDatagram: 1 bytes from 127.0.0.9:6487",
                                 "receiveDatagram: 1 bytes from 127.0.0.1:6487",
                                 "sendPathOf(127.0.0.1 by interface 5 at 10.0.0.2)",
                                 "discardQueuedDatagrams: 0",
                                 "sendToReceiver: 2 bytes to 127.0.0.1:6487 by interface 5 at "
                                 "10.0.0.2",
                                 "receiveDatagram: 1 bytes from 127.0.0.1:6487",
                                 "sendPathOf(127.0.0.1 by interface 5 at 10.0.0.2)",
                             }));
}

TEST_F(ExchangeTest, WithoutExpectedSenderAnyHostAtThePortIsAccepted) {
  endpoint_.script(datagram("127.0.0.9", PORT_STATUS, bytes({2})));
  EXPECT_EQ(awaitReply(console_, reply_, PORT_STATUS), 0);
  EXPECT_EQ(reply_.peerAddress, "127.0.0.9");
}

TEST_F(ExchangeTest, HundredthUnacceptableDatagramEndsTheWait) {
  for (int i = 0; i < AWAIT_ATTEMPTS; ++i) {
    endpoint_.script(datagram("127.0.0.1", PORT_STATUS, bytes({1})));
  }
  endpoint_.script(datagram("127.0.0.1", PORT_RUN, bytes({0x1F, 0x49})));  // queued behind them
  EXPECT_EQ(awaitReply(console_, reply_, PORT_RUN, std::string_view("127.0.0.1")), 1);
  EXPECT_EQ(console_.output(), "Message reply not received!\n");
  EXPECT_EQ(awaitReply(console_, reply_, PORT_RUN), 0) << "the reply stayed queued";

  // With 99 of them the reply is the 100th receive, and is taken.
  for (int i = 0; i < AWAIT_ATTEMPTS - 1; ++i) {
    endpoint_.script(datagram("127.0.0.1", PORT_STATUS, bytes({1})));
  }
  endpoint_.script(datagram("127.0.0.1", PORT_RUN, bytes({0x1F, 0x49})));
  EXPECT_EQ(awaitReply(console_, reply_, PORT_RUN), 0);
  EXPECT_EQ(reply_.peerPort, PORT_RUN);
}

TEST_F(ExchangeTest, SilenceIsOneTimeOutLineAndTheRequestIsNotRepeated) {
  endpoint_.script({afterSend(), timeOut()});
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 1);
  EXPECT_EQ(console_.output(), "Receive Socket Error = 10060\n");
  EXPECT_EQ(endpoint_.sent.size(), 1U) << "sent once only";
}

TEST_F(ExchangeTest, OversizedDatagramEndsTheWaitWith10040) {
  endpoint_.script(datagram("127.0.0.1", PORT_ERASE, std::vector<std::uint8_t>(1501, 0)));
  EXPECT_EQ(awaitReply(console_, reply_, PORT_ERASE, std::string_view("127.0.0.1")), 1);
  EXPECT_EQ(console_.output(), "Receive Socket Error = 10040\n");
}

TEST_F(ExchangeTest, WhatCameBeforeARequestIsNotItsReply) {
  endpoint_.script({afterSend(), timeOut(),
                    // Too late for the first wait, and a second copy of it.
                    datagram("127.0.0.1", PORT_ERASE, bytes({0x1F, 0x48})),
                    datagram("127.0.0.1", PORT_ERASE, bytes({0x1F, 0x48})), afterSend(),
                    datagram("127.0.0.1", PORT_ERASE, bytes({0x1F, 0x3F}))});
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 1);
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 0);
  EXPECT_EQ(replyCode(reply_.payload, 2), 7999) << "the reply to the second request";
  EXPECT_EQ(endpoint_.calls, (std::vector<std::string>{
                                 "discardQueuedDatagrams: 0",
                                 "sendToReceiver: 2 bytes to 127.0.0.1:6487 by the routing table",
                                 "receiveDatagram: 10060",
                                 "discardQueuedDatagrams: 2",
                                 "sendToReceiver: 2 bytes to 127.0.0.1:6487 by the routing table",
                                 "receiveDatagram: 2 bytes from 127.0.0.1:6487",
                                 "sendPathOf(127.0.0.1 by interface 2 at 127.0.0.1)",
                             }));
}

TEST_F(ExchangeTest, RequestGoesToTheCurrentReceiverAddress) {
  receiverAddress = "127.0.0.5";
  endpoint_.script({afterSend(), datagram("127.0.0.1", PORT_ERASE, bytes({0x1F, 0x3F})),
                    datagram("127.0.0.5", PORT_ERASE, bytes({0x1F, 0x48}))});
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 0);
  ASSERT_EQ(endpoint_.sent.size(), 1U);
  EXPECT_EQ(endpoint_.sent[0].address, "127.0.0.5");
  EXPECT_EQ(reply_.peerAddress, "127.0.0.5") << "the former address's answer is skipped";
}

}  // namespace
}  // namespace ktu

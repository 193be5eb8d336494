/*
 * Drives the request and reply exchange against a scripted endpoint and checks what is sent, which
 * datagrams are accepted and how a wait ends. sendRequest and awaitReply return 0 or 1 and print
 * failures to a console, while exchangeRequest and awaitDatagram take the endpoint directly and
 * return an ExchangeResult. In a script, afterSend() holds back what follows it until a send has
 * been made. The endpoint's call log shows the order a request keeps: discard what is queued,
 * send, receive until a match or an end, then look up the path the accepted reply came by.
 */
#include "link/exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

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
  // The port number doubles as the request code, high byte first: 0x19 * 256 + 0x57 = 6400 + 87 =
  // 6487.
  EXPECT_EQ(endpoint_.sent, (std::vector{unicast("127.0.0.1", PORT_ERASE, bytes({0x19, 0x57}))}));
  EXPECT_EQ(replyCode(reply_.payload, 2), REPLY_ERASED);
  // The test never fills in the peer fields, so sendRequest must have addressed the request
  // itself.
  EXPECT_EQ(dottedDecimal(request_.peerAddress), "127.0.0.1");
  EXPECT_EQ(request_.peerPort, PORT_ERASE);
  EXPECT_EQ(console_.output(), "");
}

TEST_F(ExchangeTest, OtherPortsAndOtherHostsAreSkippedSilently) {
  // The first datagram has the wrong port and the second the wrong host; both arrive on interface
  // 4, while the match arrives on interface 5 at 0x0A000002, which is 10.0.0.2. If a skipped
  // datagram set the send path, the second request would leave by interface 4.
  endpoint_.script({afterSend(), datagram("127.0.0.1", PORT_STATUS, bytes({1}), 4),
                    datagram("127.0.0.9", PORT_ERASE, bytes({2}), 4),
                    datagram("127.0.0.1", PORT_ERASE, bytes({3}), 5, 0x0A000002), afterSend(),
                    datagram("127.0.0.1", PORT_ERASE, bytes({4}), 5, 0x0A000002)});
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 0);
  // The payload byte tells which datagram was taken; a single byte will do, as the exchange
  // matches on port and sender, not on content.
  EXPECT_EQ(reply_.payload[0], 3);
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 0);
  EXPECT_EQ(console_.output(), "");
  // Later sends go the way of the accepted reply alone.
  const std::vector<std::string> expected{
      "discardQueuedDatagrams: 0",
      "sendToReceiver: 2 bytes to 127.0.0.1:6487 by the routing table",
      "receiveDatagram: 1 bytes from 127.0.0.1:6483",
      "receiveDatagram: 1 bytes from 127.0.0.9:6487",
      "receiveDatagram: 1 bytes from 127.0.0.1:6487",
      "sendPathOf(127.0.0.1 by interface 5 at 10.0.0.2)",
      "discardQueuedDatagrams: 0",
      "sendToReceiver: 2 bytes to 127.0.0.1:6487 by interface 5 at 10.0.0.2",
      "receiveDatagram: 1 bytes from 127.0.0.1:6487",
      "sendPathOf(127.0.0.1 by interface 5 at 10.0.0.2)",
  };
  EXPECT_EQ(endpoint_.calls, expected);
}

TEST_F(ExchangeTest, WithoutExpectedSenderAnyHostAtThePortIsAccepted) {
  endpoint_.script(datagram("127.0.0.9", PORT_STATUS, bytes({2})));
  EXPECT_EQ(awaitReply(console_, reply_, PORT_STATUS), 0);
  EXPECT_EQ(dottedDecimal(reply_.peerAddress), "127.0.0.9");
}

TEST_F(ExchangeTest, HundredthUnacceptableDatagramEndsTheWait) {
  // These come from the right host but the wrong port, and each uses up one attempt, so the wait
  // ends before the reply behind them is read.
  for (int i = 0; i < AWAIT_ATTEMPTS; ++i) {
    endpoint_.script(datagram("127.0.0.1", PORT_STATUS, bytes({1})));
  }
  endpoint_.script(datagram("127.0.0.1", PORT_RUN, bytes({0x1F, 0x49})));  // queued behind them
  EXPECT_EQ(awaitReply(console_, reply_, PORT_RUN, Ipv4Address{127, 0, 0, 1}), 1);
  EXPECT_EQ(console_.output(), "Message reply not received!\n");
  // The count starts afresh with each wait, so this one takes the reply on its first receive.
  // Unlike a request, a wait does not discard what is queued.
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
  // 10060 is the Winsock number for a time-out; one such error ends the wait, whatever attempts
  // are left.
  endpoint_.script({afterSend(), timeOut()});
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 1);
  EXPECT_EQ(console_.output(), "Receive Socket Error = 10060\n");
  EXPECT_EQ(endpoint_.sent.size(), 1U) << "sent once only";
}

TEST_F(ExchangeTest, OversizedDatagramEndsTheWaitWith10040) {
  // Port and sender both match, so it is the length of 1501 bytes that ends this wait: the error
  // is reported and no cut-off reply is accepted.
  endpoint_.script(datagram("127.0.0.1", PORT_ERASE, std::vector<std::uint8_t>(1501, 0)));
  EXPECT_EQ(awaitReply(console_, reply_, PORT_ERASE, Ipv4Address{127, 0, 0, 1}), 1);
  EXPECT_EQ(console_.output(), "Receive Socket Error = 10040\n");
}

TEST_F(ExchangeTest, WhatCameBeforeARequestIsNotItsReply) {
  // Both copies are already queued when the second request starts, as no afterSend() stands
  // directly before them. They carry 8008 from the right port and host, so only the discard before
  // the send keeps them from being taken for its reply, which is 0x1F3F, or 7999.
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
  receiverAddress = {127, 0, 0, 5};
  endpoint_.script({afterSend(), datagram("127.0.0.1", PORT_ERASE, bytes({0x1F, 0x3F})),
                    datagram("127.0.0.5", PORT_ERASE, bytes({0x1F, 0x48}))});
  EXPECT_EQ(sendRequest(console_, reply_, request_, PORT_ERASE, 2), 0);
  ASSERT_EQ(endpoint_.sent.size(), 1U);
  EXPECT_EQ(endpoint_.sent[0].address, "127.0.0.5");
  EXPECT_EQ(dottedDecimal(reply_.peerAddress), "127.0.0.5")
      << "the former address's answer is skipped";
}

// The engine's wait, as another front end reads it: each way it ends, and
// how many receives it took.
struct AwaitCase {
  std::string_view what;
  std::vector<test::Event> script;
  std::optional<Ipv4Address> expectedSender;
  ExchangeResult result;
  // Checked against the number of logged endpoint calls, which works because awaitDatagram neither
  // discards, sends nor looks up a path.
  std::size_t receives;
};

TEST_F(ExchangeTest, AwaitEndsAcceptedAtASocketErrorOrAfterTooManyUnrelated) {
  // One vector fails on the port and the other on the sender alone. strangers holds 99 misses and
  // then the match, so the reply lands on the 100th receive, the last one allowed.
  std::vector<test::Event> unrelated(AWAIT_ATTEMPTS, datagram("10.0.0.7", PORT_STATUS, bytes({1})));
  std::vector<test::Event> strangers(AWAIT_ATTEMPTS - 1,
                                     datagram("10.0.0.8", PORT_RUN, bytes({1})));
  strangers.push_back(datagram("10.0.0.7", PORT_RUN, bytes({2})));
  const auto cases = std::to_array<AwaitCase>({
      {"from the port and sender",
       strangers,
       Ipv4Address{10, 0, 0, 7},
       {ExchangeResult::End::kAccepted},
       AWAIT_ATTEMPTS},
      {"a time-out",
       {timeOut()},
       std::nullopt,
       {ExchangeResult::End::kSocketError, wsa::kTimedOut},
       1},
      {"a datagram too long",
       {datagram("10.0.0.7", PORT_RUN, std::vector<std::uint8_t>(1501))},
       std::nullopt,
       {ExchangeResult::End::kSocketError, wsa::kMessageTooLong},
       1},
      {"only other ports",
       unrelated,
       std::nullopt,
       {ExchangeResult::End::kTooManyUnrelated},
       AWAIT_ATTEMPTS},
  });
  for (const auto& c : cases) {
    endpoint_.reset();
    for (const auto& event : c.script) {
      endpoint_.script(event);
    }
    EXPECT_EQ(awaitDatagram(endpoint_, reply_, PORT_RUN, c.expectedSender), c.result) << c.what;
    EXPECT_EQ(endpoint_.calls.size(), c.receives) << c.what;
    EXPECT_EQ(endpoint_.unused(), "") << c.what;
  }
}

// Two receivers on two segments, one endpoint: each request leaves by the
// way its own receiver's last reply came, whatever came from the other.
TEST_F(ExchangeTest, EachReceiversRequestsLeaveByItsOwnPath) {
  struct Peer {
    std::string_view address;
    std::uint32_t interface;
    std::uint32_t localAddress;
    // Starts empty, which leaves the choice to the routing table; an accepted exchange puts the
    // reply's interface and local address here.
    SendPath path;
  };
  Peer first{"10.0.1.5", 3, 0x0A000101, {}};   // 10.0.1.1
  Peer second{"10.0.2.5", 4, 0x0A000201, {}};  // 10.0.2.1
  const auto replyFrom = [](const Peer& peer) {
    return datagram(peer.address, PORT_ERASE, bytes({0x1F, 0x48}), peer.interface,
                    peer.localAddress);
  };
  // The second receiver's late copy reaches the first's wait on another
  // interface; the first receiver then moves to a third interface.
  endpoint_.script({afterSend(), replyFrom(first), afterSend(), replyFrom(second), afterSend(),
                    datagram(second.address, PORT_ERASE, bytes({0}), 9, 0x0A000901),
                    replyFrom(first), afterSend(), replyFrom(second), afterSend(),
                    datagram(first.address, PORT_ERASE, bytes({0}), 7, 0x0A000701), afterSend(),
                    replyFrom(first)});
  // Pointers let each exchange change the path in the Peer itself, for its next turn to use. The
  // fifth exchange still leaves by interface 3 but is answered on 7, so the sixth leaves by 7.
  for (Peer* peer : {&first, &second, &first, &second, &first, &first}) {
    EXPECT_TRUE(exchangeRequest(endpoint_, reply_, request_, test::ipv4(peer->address), peer->path,
                                PORT_ERASE, 2)
                    .accepted());
  }
  std::vector<std::string> sends;
  std::copy_if(endpoint_.calls.begin(), endpoint_.calls.end(), std::back_inserter(sends),
               [](const std::string& call) { return call.starts_with("sendToReceiver"); });
  EXPECT_EQ(sends, (std::vector<std::string>{
                       "sendToReceiver: 2 bytes to 10.0.1.5:6487 by the routing table",
                       "sendToReceiver: 2 bytes to 10.0.2.5:6487 by the routing table",
                       "sendToReceiver: 2 bytes to 10.0.1.5:6487 by interface 3 at 10.0.1.1",
                       "sendToReceiver: 2 bytes to 10.0.2.5:6487 by interface 4 at 10.0.2.1",
                       "sendToReceiver: 2 bytes to 10.0.1.5:6487 by interface 3 at 10.0.1.1",
                       "sendToReceiver: 2 bytes to 10.0.1.5:6487 by interface 7 at 10.0.7.1",
                   }));
  EXPECT_EQ(second.path, (SendPath{4, {10, 0, 2, 1}})) << "the late copy taught it nothing";
}

}  // namespace
}  // namespace ktu

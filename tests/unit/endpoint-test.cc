// ktu's endpoint, the socket one, against peer sockets in the test's own
// network namespace.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <stop_token>
#include <thread>

#include "link/udp-socket.h"
#include "receiver/protocol.h"
#include "shell/tool-endpoint.h"
#include "shell/tool-link.h"
#include "test-peer.h"
#include "test-support.h"

namespace ktu {
namespace {

using test::bytes;
using test::Peer;

// The tool's endpoint, open on its port with a short time-out for each
// test and closed after it; no path learned before the test.
class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    selectedReceiver = {};
    ASSERT_EQ(openLink(TOOL_PORT, test::kShortTimeoutMs), 0);
  }
  void TearDown() override { linkSocket.close(); }
};

// A one-byte selection broadcast from the open endpoint reaches a listener
// on the selection port.
void expectOneByteSelectionArrives() {
  Peer listener(PORT_SELECT, "0.0.0.0");
  Datagram selection;
  selection.peerPort = PORT_SELECT;
  selection.length = 1;
  EXPECT_EQ(broadcastDatagram(selection), 1);
  EXPECT_EQ(listener.receive().result, 1);
}

TEST_F(EndpointTest, QueuedDatagramsComeOldestFirstWithTheirSender) {
  Peer peer(6486);
  peer.send(bytes({1, 2, 3}));
  peer.send(bytes({4}));
  Datagram record;
  EXPECT_EQ(receiveDatagram(record), 3);
  EXPECT_EQ(record.length, 3);
  EXPECT_EQ(record.received(), 3U);
  EXPECT_EQ(dottedDecimal(record.peerAddress), "127.0.0.1");
  EXPECT_EQ(record.peerPort, 6486U);
  EXPECT_EQ(record.payload[0], 1);
  EXPECT_EQ(receiveDatagram(record), 1);
  EXPECT_EQ(record.payload[0], 4);
}

TEST_F(EndpointTest, ShorterReceiveKeepsTheBytesBehindIt) {
  Peer peer(6486);
  peer.send(std::vector<std::uint8_t>(100, 0xAA));
  peer.send(std::vector<std::uint8_t>(20, 0x11));
  Datagram record;
  ASSERT_EQ(receiveDatagram(record), 100);
  ASSERT_EQ(receiveDatagram(record), 20);
  EXPECT_EQ(record.payload[19], 0x11);
  EXPECT_EQ(record.payload[20], 0xAA);
  EXPECT_EQ(record.payload[99], 0xAA);
}

TEST_F(EndpointTest, EmptyDatagramIsASuccessfulReceive) {
  Peer peer(6491, "127.0.0.7");
  Datagram record;
  record.payload[0] = 0x5A;
  peer.send({});
  EXPECT_EQ(receiveDatagram(record), 0);
  EXPECT_EQ(record.length, 0);
  EXPECT_EQ(dottedDecimal(record.peerAddress), "127.0.0.7");
  EXPECT_EQ(record.peerPort, 6491U);
  EXPECT_EQ(record.payload[0], 0x5A);
}

TEST_F(EndpointTest, TimeOutIs10060AndKeepsThePeerFields) {
  Datagram fresh;
  EXPECT_EQ(receiveDatagram(fresh), wsa::kTimedOut);
  EXPECT_EQ(fresh.length, -1);
  EXPECT_EQ(fresh.received(), 0U) << "a failed receive got no bytes";
  EXPECT_EQ(fresh.peerAddress, Ipv4Address{});

  Peer peer(6487);
  peer.send(bytes({9}));
  Datagram record;
  ASSERT_EQ(receiveDatagram(record), 1);
  EXPECT_EQ(receiveDatagram(record), wsa::kTimedOut);
  EXPECT_EQ(record.length, -1);
  EXPECT_EQ(dottedDecimal(record.peerAddress), "127.0.0.1");
  EXPECT_EQ(record.peerPort, 6487U);
}

TEST_F(EndpointTest, OversizedDatagramIs10040AndTheNextOneArrivesWhole) {
  Peer peer(6486, "127.0.0.1");
  peer.send(std::vector<std::uint8_t>(1500, 0x15));
  peer.send(std::vector<std::uint8_t>(1501, 0x16));
  peer.send(bytes({7}));
  Datagram record;
  EXPECT_EQ(receiveDatagram(record), 1500);
  EXPECT_EQ(record.payload[1499], 0x15);
  record.peerPort = 1;
  EXPECT_EQ(receiveDatagram(record), wsa::kMessageTooLong);
  EXPECT_EQ(record.length, -1);
  EXPECT_EQ(record.peerPort, 1U) << "peer fields untouched by the failed receive";
  EXPECT_EQ(receiveDatagram(record), 1);
  EXPECT_EQ(record.payload[0], 7);
}

TEST_F(EndpointTest, SendGoesToTheRecordsAddressAndPortFromToolPort) {
  Peer receiver(6487, "127.0.0.3");
  Datagram request;
  request.peerAddress = {127, 0, 0, 3};
  request.peerPort = 6487;
  request.length = 2;
  writeRequestCode(request.payload, PORT_ERASE);
  EXPECT_EQ(sendToReceiver(request), 2);
  const auto got = receiver.receive();
  EXPECT_EQ(got.payload, bytes({0x19, 0x57}));
  EXPECT_EQ(got.senderPort, TOOL_PORT);
}

// Text is read once, where it enters: the socket's own send resolves it.
TEST_F(EndpointTest, UnresolvableAddressIs10022AndSendsNothing) {
  Peer receiver(6487, "127.0.0.1", test::kShortTimeoutMs);
  UdpSocket sender;
  ASSERT_EQ(sender.openBound(0), 0);
  for (const char* address : {"no.such.host.invalid", "300.1.2.3.4"}) {
    EXPECT_EQ(sender.sendTo(bytes({1, 2}), address, 6487), wsa::kInvalidArgument) << address;
  }
  EXPECT_EQ(receiver.receive().result, wsa::kTimedOut);
}

// A receiver without an address reports from 0.0.0.0. Linux delivers a
// datagram to 0.0.0.0 to the host itself, where the listener would get it.
TEST_F(EndpointTest, RequestTo0000Is10049AndSendsNothing) {
  Peer listener(6487, "0.0.0.0", test::kShortTimeoutMs);
  Datagram request;  // no address set: 0.0.0.0
  request.peerPort = 6487;
  request.length = 2;
  EXPECT_EQ(sendToReceiver(request), wsa::kAddressNotAvailable);
  UdpSocket sender;
  ASSERT_EQ(sender.openBound(0), 0);
  for (const char* address : {"0.0.0.0", "0"}) {
    EXPECT_EQ(sender.sendTo(bytes({1, 2}), address, 6487), wsa::kAddressNotAvailable) << address;
  }
  EXPECT_EQ(listener.receive().result, wsa::kTimedOut);
  // The same endpoint still sends to a receiver that has an address.
  request.peerAddress = {127, 0, 0, 1};
  EXPECT_EQ(sendToReceiver(request), 2);
  EXPECT_EQ(listener.receive().result, 2);
}

TEST_F(EndpointTest, BroadcastGoesTo255FromToolPortWhateverTheAddress) {
  Peer listener(PORT_SELECT, "0.0.0.0");
  Datagram selection;
  selection.peerAddress = {0, 0, 0, 0};
  selection.peerPort = PORT_SELECT;
  selection.length = 6;
  writeMacMessage(selection.payload, {0, 0x0A, 0xB5, 1, 2, 0xFF});
  EXPECT_EQ(broadcastDatagram(selection), 6);
  const auto got = listener.receive();
  EXPECT_EQ(got.payload, bytes({0, 0x0A, 0xB5, 1, 2, 0xFF}));
  EXPECT_EQ(got.senderPort, TOOL_PORT);
}

TEST_F(EndpointTest, BroadcastFromAReceiverReachesTheEndpoint) {
  Peer receiver(PORT_STATUS, "0.0.0.0");
  receiver.send(bytes({1, 2}), TOOL_PORT, "255.255.255.255");
  Datagram record;
  EXPECT_EQ(receiveDatagram(record), 2);
  EXPECT_EQ(record.peerPort, PORT_STATUS);
}

TEST_F(EndpointTest, RequestToAPortWhereNothingListensWaitsOutTheTimeOut) {
  // The send draws an ICMP port-unreachable; a receive that failed for it
  // (10054 on Windows, unless switched off) would end the wait at once.
  Datagram request;
  request.peerAddress = {127, 0, 0, 1};
  request.peerPort = 6499;
  request.length = 2;
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_EQ(sendToReceiver(request), 2);
    Datagram reply;
    EXPECT_EQ(receiveDatagram(reply), wsa::kTimedOut) << attempt;
  }
}

TEST_F(EndpointTest, ArrivalInterfaceCarriesLaterBroadcasts) {
  Peer receiver(PORT_STATUS, "0.0.0.0");
  receiver.send(bytes({1}), TOOL_PORT, "255.255.255.255");
  Datagram report;
  ASSERT_EQ(receiveDatagram(report), 1);
  EXPECT_NE(report.arrivalInterface, 0U);
  takeSendPathFrom(report);
  EXPECT_EQ(selectedReceiver.path.interfaceIndex, report.arrivalInterface);

  expectOneByteSelectionArrives();
}

// The PC's address changed, or the interface went with it: sends that
// name the old source must not all fail until the receiver is heard again.
TEST_F(EndpointTest, SendFromAnAddressNoLongerTheHostsGoesByTheRoutingTable) {
  Peer receiver(PORT_STATUS, "0.0.0.0");
  receiver.send(bytes({1}), TOOL_PORT, "255.255.255.255");
  Datagram report;
  ASSERT_EQ(receiveDatagram(report), 1);
  report.arrivalAddress = {10, 77, 0, 1};  // no address of this host
  takeSendPathFrom(report);
  ASSERT_EQ(selectedReceiver.path.localAddress, (Ipv4Address{10, 77, 0, 1}));

  Peer listener(PORT_SELECT, "0.0.0.0");
  Datagram selection;
  selection.peerPort = PORT_SELECT;
  selection.length = 1;
  for (int send = 0; send < 2; ++send) {
    EXPECT_EQ(broadcastDatagram(selection), 1) << send;
    const auto got = listener.receive();
    EXPECT_EQ(got.result, 1) << send;
    EXPECT_EQ(got.senderAddress, "127.0.0.1") << send;
  }
}

// A datagram that tells no interface teaches nothing; a path whose
// interface has gone leaves sends to the routing table.
TEST_F(EndpointTest, NoArrivalInterfaceTeachesNothingAndAVanishedOneIsNotUsed) {
  Datagram report;
  EXPECT_EQ(linkSocket.sendPathOf(report), std::nullopt) << "never received";
  report.arrivalInterface = 99999;
  report.arrivalAddress = {127, 0, 0, 1};
  takeSendPathFrom(report);
  ASSERT_EQ(selectedReceiver.path, (SendPath{99999, {127, 0, 0, 1}}));
  for (int send = 0; send < 2; ++send) {
    expectOneByteSelectionArrives();
  }
}

TEST_F(EndpointTest, DiscardTakesEveryQueuedDatagramAndWaitsForNone) {
  ASSERT_EQ(openLink(TOOL_PORT, 5000), 0);
  Peer peer(6486);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(discardQueuedDatagrams(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500))
      << "an empty queue is not waited on for the 5 s receive time-out";
  peer.send(bytes({1}));
  peer.send(std::vector<std::uint8_t>(1600, 0x16));
  peer.send({});
  // Loopback queues a datagram before sendto returns.
  EXPECT_EQ(discardQueuedDatagrams(), 3);
  peer.send(bytes({2}));
  Datagram record;
  ASSERT_EQ(receiveDatagram(record), 1);
  EXPECT_EQ(record.payload[0], 2) << "the next receive gets what came after the discard";
}

// A datagram that the kernel queued before arrival reports were on tells
// no interface, and discovery would then broadcast by the routing table. A
// receiver that reports while the tool opens its link must not make that
// happen.
TEST(OpenLink, DatagramsThatArriveWhileItOpensTellTheirInterface) {
  std::jthread flood([](const std::stop_token& stop) {
    Peer receiver(PORT_STATUS);
    while (!stop.stop_requested()) {
      receiver.send(bytes({1}), TOOL_PORT);
    }
  });
  // The flood thread may not run for a while on a busy machine: the receive
  // waits for its next datagram however long that takes, as what is tested
  // is what the datagram tells, not when it comes.
  constexpr std::int32_t kFloodWaitMs = 20000;
  for (int attempt = 0; attempt < 200; ++attempt) {
    ASSERT_EQ(openLink(TOOL_PORT, kFloodWaitMs), 0);
    Datagram report;
    const bool told = receiveDatagram(report) == 1 && report.arrivalInterface != 0;
    linkSocket.close();
    ASSERT_TRUE(told) << "attempt " << attempt;
  }
}

TEST(OpenLink, BroadcastsArePermittedWhateverTheTimeOut) {
  ASSERT_EQ(openLink(TOOL_PORT, 0), 0);  // 0: receives wait for ever
  expectOneByteSelectionArrives();
  linkSocket.close();
}

TEST(OpenLink, PortHeldElsewhereIs10048ThenSucceedsOnceFreed) {
  {
    UdpSocket holder;
    ASSERT_EQ(holder.openBound(TOOL_PORT), 0);
    EXPECT_EQ(openLink(TOOL_PORT, test::kShortTimeoutMs), wsa::kAddressInUse);
    EXPECT_FALSE(linkSocket.isOpen());
  }
  EXPECT_EQ(openLink(TOOL_PORT, test::kShortTimeoutMs), 0);
  EXPECT_EQ(openLink(TOOL_PORT, test::kShortTimeoutMs), 0) << "reopening closes the old socket";
  UdpSocket other;
  EXPECT_EQ(other.openBound(TOOL_PORT), wsa::kAddressInUse) << "exactly one socket holds the port";
  linkSocket.close();
}

}  // namespace
}  // namespace ktu

// The demultiplexer on the real socket, over loopback in the test's own
// network namespace: a reply, a report and junk, each from a port of its
// own, reach the conversation, the listener and no one.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "link/conversations.h"
#include "link/exchange.h"
#include "link/socket-endpoint.h"
#include "receiver/protocol.h"
#include "test-peer.h"
#include "test-support.h"

namespace ktu {
namespace {

using test::Peer;

TEST(ConversationsOnTheSocket, EachDatagramReachesWhoExpectsIt) {
  SocketEndpoint socket;
  Demultiplexer demux(socket);
  // The demultiplexer opens the real socket once; the listener and the conversation then open on
  // the same port, each with its own time-out.
  ASSERT_EQ(demux.open(TOOL_PORT), 0);
  auto reports = demux.listener([](const Datagram& datagram) {
    return datagram.peerPort == PORT_STATUS && datagram.received() >= STATUS_REPORT_LENGTH;
  });
  ASSERT_EQ(reports->open(TOOL_PORT, 2000), 0);
  auto receiver = demux.conversationWith(Ipv4Address{127, 0, 0, 1});
  ASSERT_EQ(receiver->open(TOOL_PORT, 2000), 0);
  Peer blocks(PORT_LOAD_BLOCK);
  Peer reporter(PORT_STATUS);
  // The conversation sends nothing to PORT_RUN, so a reply from there is expected by no one,
  // although its form is valid.
  Peer junk(PORT_RUN);

  Datagram block;
  block.peerAddress = Ipv4Address{127, 0, 0, 1};
  block.peerPort = PORT_LOAD_BLOCK;
  // Only the length matters: the peer checks how much arrived and from which port, not what the
  // bytes say.
  block.length = 6;
  ASSERT_EQ(receiver->send(block, {}), 6);
  const Peer::Received got = blocks.receive();
  ASSERT_EQ(got.result, 6);
  EXPECT_EQ(got.senderPort, TOOL_PORT);
  // The awaited reply goes last on purpose. The one socket takes the three in this order, so once
  // the reply is in, the junk and the report have already been sorted, and the checks on queues
  // and counts need no wait of their own.
  ASSERT_EQ(junk.send(test::replyBytes(REPLY_ERASED)), 12);
  ASSERT_EQ(
      reporter.send(test::statusReport("BL", {0, 0x0A, 0xB5, 1, 2, 3}, {127, 0, 0, 1}, "APP", 0)),
      static_cast<std::int32_t>(STATUS_REPORT_LENGTH));
  ASSERT_EQ(blocks.send(test::replyBytes(REPLY_BLOCK_OK)), 12);

  Datagram reply;
  ASSERT_TRUE(
      awaitDatagram(*receiver, reply, PORT_LOAD_BLOCK, Ipv4Address{127, 0, 0, 1}).accepted());
  EXPECT_EQ(replyCode(reply.payload, reply.received()), REPLY_BLOCK_OK);
  Datagram report;
  ASSERT_EQ(reports->receive(report), static_cast<std::int32_t>(STATUS_REPORT_LENGTH));
  EXPECT_EQ(report.peerPort, PORT_STATUS);
  EXPECT_EQ(receiver->discardQueued(), 0) << "neither the report nor the junk came here";
  EXPECT_EQ(reports->discardQueued(), 0);
  // The one unexpected datagram is the junk.
  EXPECT_EQ(demux.counts().unexpected, 1U);
}

}  // namespace
}  // namespace ktu

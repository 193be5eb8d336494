// The demultiplexer over one endpoint: which conversation each datagram
// reaches, what each one's drain and time-out touch, the listener, and the
// bounds on what is held. The receivers are played by the answering
// endpoint's answerer, on the threads that send.
#include "link/conversations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "answering-endpoint.h"
#include "link/exchange.h"
#include "receiver/firmware-upload.h"
#include "receiver/protocol.h"
#include "receiver/receiver.h"
#include "test-support.h"

namespace ktu {
namespace {

using namespace std::chrono_literals;

// Long enough never to end a wait that a reply ends; a failing test waits
// it out once.
constexpr std::int32_t kPatientMs = 3000;
// A code told apart from the others in a test's replies.
constexpr std::uint16_t kRunCode = 8010;

std::string addressOf(std::size_t receiverIndex) {
  return "10.0.0." + std::to_string(receiverIndex + 1);
}

// Each receiver's own image and session, so that a block sent to the wrong
// one shows in what it got.
std::vector<std::uint8_t> imageOf(std::size_t receiverIndex, std::size_t blocks) {
  std::vector<std::uint8_t> image(blocks * BLOCK_SIZE - 100);
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<std::uint8_t>(receiverIndex * 31 + i / 2);
  }
  return image;
}

// The image a receiver put together from the blocks sent to it, all of
// them under `session` and in order.
std::vector<std::uint8_t> imageFrom(const std::vector<test::Sent>& blocks, std::uint16_t session) {
  std::vector<std::uint8_t> image;
  std::uint16_t sequence = 0;
  for (const test::Sent& block : blocks) {
    const BlockHeader header = readBlockHeader(block.bytes, block.bytes.size());
    EXPECT_EQ(block.port, PORT_LOAD_BLOCK);
    EXPECT_EQ(header.loadSession, session);
    EXPECT_EQ(header.blockSequence, sequence++);
    image.insert(image.end(), block.bytes.begin() + BLOCK_HEADER_LENGTH, block.bytes.end());
  }
  return image;
}

bool isReport(const Datagram& datagram) {
  return datagram.peerPort == PORT_STATUS && datagram.received() >= STATUS_REPORT_LENGTH;
}

std::vector<std::uint8_t> reportOf(std::size_t receiverIndex) {
  return test::statusReport("BL 1.0",
                            {0, 0x0A, 0xB5, 0, 0, static_cast<std::uint8_t>(receiverIndex)},
                            {10, 0, 0, static_cast<std::uint8_t>(receiverIndex + 1)}, "APP 2.0", 0);
}

class ConversationsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(demux_.open(TOOL_PORT), 0); }

  std::unique_ptr<Conversation> conversation(const std::string& peer,
                                             std::int32_t timeoutMs = kPatientMs) {
    auto made = demux_.conversationWith(test::ipv4(peer));
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(made->open(TOOL_PORT, timeoutMs), 0);
    return made;
  }

  // Until the reader thread has handed on `datagrams` in all.
  void awaitHanded(std::uint64_t datagrams) {
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (demux_.counts().handed + demux_.counts().unexpected < datagrams &&
           std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(demux_.counts().handed + demux_.counts().unexpected, datagrams);
  }

  test::AnsweringEndpoint endpoint_;
  Demultiplexer demux_{endpoint_};
};

// Every receiver's replies to one round of blocks are held until each
// receiver has its block of that round, then come in the reverse order of
// the sends: every conversation waits while the others' replies arrive.
TEST(Conversations, InterleavedUploadsEachGetTheirOwnRepliesAndSendTheirOwnImage) {
  for (const std::size_t receivers : {2U, 10U}) {
    SCOPED_TRACE(std::to_string(receivers) + " conversations");
    constexpr std::size_t kBlocks = 5;
    test::AnsweringEndpoint endpoint;
    Demultiplexer demux(endpoint);
    ASSERT_EQ(demux.open(TOOL_PORT), 0);
    std::mutex roundMutex;
    std::vector<test::Sent> round;
    endpoint.answerWith([&](const test::Sent& sent) {
      const std::scoped_lock lock(roundMutex);
      round.push_back(sent);
      if (round.size() < receivers) {
        return;
      }
      std::reverse(round.begin(), round.end());
      for (const test::Sent& block : round) {
        const bool last =
            readBlockHeader(block.bytes, block.bytes.size()).blockSequence == kBlocks - 1;
        endpoint.arrive(block.address, PORT_LOAD_BLOCK,
                        test::replyBytes(last ? REPLY_LOAD_COMPLETE : REPLY_BLOCK_OK));
      }
      round.clear();
    });
    std::vector<std::unique_ptr<Conversation>> conversations;
    std::vector<std::vector<std::uint8_t>> images;
    for (std::size_t i = 0; i < receivers; ++i) {
      conversations.push_back(demux.conversationWith(test::ipv4(addressOf(i))));
      ASSERT_EQ(conversations.back()->open(TOOL_PORT, kPatientMs), 0);
      images.push_back(imageOf(i, kBlocks));
    }
    std::vector<UploadOutcome> outcomes(receivers);
    {
      std::vector<std::jthread> uploads;
      for (std::size_t i = 0; i < receivers; ++i) {
        uploads.emplace_back([&, i] {
          Receiver receiver{test::ipv4(addressOf(i)), {}, {}};
          outcomes[i] = uploadFirmware(*conversations[i], receiver, images[i],
                                       static_cast<std::uint16_t>(100 + i), {});
        });
      }
    }
    for (std::size_t i = 0; i < receivers; ++i) {
      EXPECT_EQ(outcomes[i].end, UploadOutcome::End::kAllBlocksSent) << addressOf(i);
      EXPECT_TRUE(outcomes[i].lastBlockConfirmed) << addressOf(i);
      EXPECT_EQ(imageFrom(endpoint.sentTo(addressOf(i)), static_cast<std::uint16_t>(100 + i)),
                images[i])
          << addressOf(i);
    }
    EXPECT_EQ(demux.counts().unexpected, 0U);
  }
}

Datagram request(const std::string& address, std::uint16_t port) {
  Datagram datagram;
  datagram.peerAddress = test::ipv4(address);
  datagram.peerPort = port;
  datagram.length = static_cast<std::int32_t>(writeRequestCode(datagram.payload, port));
  return datagram;
}

// A reply that comes after its request has timed out lands while another
// receiver is asked the same: neither that receiver nor the late one's next
// request takes it.
TEST_F(ConversationsTest, ALateReplyAnswersNoOtherPeerAndNotTheNextRequest) {
  auto late = conversation("10.0.0.2", 100);
  auto other = conversation("10.0.0.1");
  Datagram reply;
  Datagram erase = request("10.0.0.2", PORT_ERASE);
  SendPath path;
  EXPECT_EQ(
      exchangeRequest(*late, reply, erase, test::ipv4("10.0.0.2"), path, PORT_ERASE, erase.length),
      (ExchangeResult{ExchangeResult::End::kSocketError, wsa::kTimedOut}));

  endpoint_.answerWith([&](const test::Sent& sent) {
    if (sent.address == "10.0.0.1") {
      endpoint_.arrive("10.0.0.2", PORT_ERASE, test::replyBytes(REPLY_ERASED));
      endpoint_.arrive("10.0.0.1", PORT_ERASE, test::replyBytes(REPLY_NO_APPLICATION), 50ms);
    }
  });
  ASSERT_EQ(other->send(request("10.0.0.1", PORT_ERASE), {}), REQUEST_CODE_LENGTH);
  ASSERT_EQ(other->receive(reply), 12) << "the first datagram it sees is its own reply";
  EXPECT_EQ(dottedDecimal(reply.peerAddress), "10.0.0.1");
  EXPECT_EQ(replyCode(reply.payload, reply.received()), REPLY_NO_APPLICATION);

  endpoint_.answerWith([&](const test::Sent& sent) {
    endpoint_.arrive(sent.address, PORT_ERASE, test::replyBytes(REPLY_CONFIG_ERASED), 50ms);
  });
  erase = request("10.0.0.2", PORT_ERASE);
  ASSERT_TRUE(late->setReceiveTimeout(kPatientMs) == 0);
  ASSERT_TRUE(
      exchangeRequest(*late, reply, erase, test::ipv4("10.0.0.2"), path, PORT_ERASE, erase.length)
          .accepted());
  EXPECT_EQ(replyCode(reply.payload, reply.received()), REPLY_CONFIG_ERASED)
      << "the late 8008 was dropped before the request went";
}

// One conversation's reply is queued when another drains before its own
// request: the first still finds it.
TEST_F(ConversationsTest, TheDrainOfOneLeavesAnothersReply) {
  auto first = conversation("10.0.0.1");
  auto second = conversation("10.0.0.2");
  endpoint_.answerWith([&](const test::Sent& sent) {
    endpoint_.arrive(sent.address, sent.port,
                     test::replyBytes(sent.address == "10.0.0.1" ? REPLY_ERASED : kRunCode));
  });
  const Datagram erase = request("10.0.0.1", PORT_ERASE);
  ASSERT_EQ(first->send(erase, {}), erase.length);
  awaitHanded(1);

  Datagram reply;
  Datagram run = request("10.0.0.2", PORT_RUN);
  SendPath path;
  ASSERT_TRUE(
      exchangeRequest(*second, reply, run, test::ipv4("10.0.0.2"), path, PORT_RUN, run.length)
          .accepted());
  EXPECT_EQ(replyCode(reply.payload, reply.received()), kRunCode);

  ASSERT_TRUE(awaitDatagram(*first, reply, PORT_ERASE, test::ipv4("10.0.0.1")).accepted());
  EXPECT_EQ(replyCode(reply.payload, reply.received()), REPLY_ERASED);
}

// A flood of reports, of junk from hosts no one talks to, and of datagrams
// from a conversation's own peer that its owner does not read: what is held
// stops at each queue's bound, the newest kept, and the rest is counted.
TEST_F(ConversationsTest, AFloodIsCountedAndHoldsNoMoreThanTheBounds) {
  auto reports = demux_.listener(isReport);
  auto talking = conversation("10.0.0.1");
  ASSERT_EQ(talking->send(request("10.0.0.1", PORT_ERASE), {}), REQUEST_CODE_LENGTH);
  constexpr std::uint64_t kEach = 3000;
  for (std::uint64_t i = 0; i < kEach; ++i) {
    endpoint_.arrive("10.0.0.200", PORT_ERASE, test::replyBytes(REPLY_ERASED));
    endpoint_.arrive("10.0.0.9", PORT_STATUS, reportOf(9));
    endpoint_.arrive("10.0.0.1", PORT_ERASE, test::replyBytes(static_cast<std::uint16_t>(i)));
    endpoint_.arrive("10.0.0.1", PORT_RUN, test::replyBytes(kRunCode));  // not asked there
  }
  awaitHanded(4 * kEach);

  const Demultiplexer::Counts counts = demux_.counts();
  EXPECT_EQ(counts.unexpected, 2 * kEach);
  EXPECT_EQ(counts.handed, 2 * kEach);
  EXPECT_EQ(counts.overflowed, (kEach - LISTENER_QUEUE_LIMIT) + (kEach - CONVERSATION_QUEUE_LIMIT));
  EXPECT_EQ(reports->discardQueued(), static_cast<int>(LISTENER_QUEUE_LIMIT));
  std::vector<std::uint16_t> held;
  EXPECT_EQ(talking->discardQueuedShowing([&](const Datagram& datagram) {
    held.push_back(replyCode(datagram.payload, datagram.received()));
  }),
            static_cast<int>(CONVERSATION_QUEUE_LIMIT));
  ASSERT_EQ(held.size(), CONVERSATION_QUEUE_LIMIT);
  EXPECT_EQ(held.front(), kEach - CONVERSATION_QUEUE_LIMIT);
  EXPECT_EQ(held.back(), kEach - 1);
}

// Reports from the receiver being uploaded to and from another are all
// heard while the upload runs: its last reply comes only once the listener
// has had them.
TEST_F(ConversationsTest, TheListenerHearsEveryReportWhileAnUploadRuns) {
  constexpr std::size_t kBlocks = 4;
  auto reports = demux_.listener(isReport);
  ASSERT_EQ(reports->open(TOOL_PORT, kPatientMs), 0);
  auto uploading = conversation("10.0.0.1");
  std::promise<void> lastBlockSent;
  endpoint_.answerWith([&](const test::Sent& sent) {
    endpoint_.arrive("10.0.0.1", PORT_STATUS, reportOf(0));
    endpoint_.arrive("10.0.0.2", PORT_STATUS, reportOf(1));
    if (readBlockHeader(sent.bytes, sent.bytes.size()).blockSequence == kBlocks - 1) {
      lastBlockSent.set_value();
    } else {
      endpoint_.arrive("10.0.0.1", PORT_LOAD_BLOCK, test::replyBytes(REPLY_BLOCK_OK));
    }
  });
  UploadOutcome outcome;
  std::jthread upload([&] {
    Receiver receiver{test::ipv4("10.0.0.1"), {}, {}};
    outcome = uploadFirmware(*uploading, receiver, imageOf(0, kBlocks), 7, {});
  });

  std::vector<std::string> heardFrom;
  Datagram report;
  for (std::size_t i = 0; i < 2 * kBlocks; ++i) {
    ASSERT_FALSE(isSocketError(reports->receive(report))) << i;
    heardFrom.push_back(dottedDecimal(report.peerAddress));
  }
  lastBlockSent.get_future().wait();
  endpoint_.arrive("10.0.0.1", PORT_LOAD_BLOCK, test::replyBytes(REPLY_LOAD_COMPLETE));
  upload.join();

  EXPECT_EQ(outcome.end, UploadOutcome::End::kAllBlocksSent);
  EXPECT_TRUE(outcome.lastBlockConfirmed);
  const std::vector<std::string> expected = {"10.0.0.1", "10.0.0.2", "10.0.0.1", "10.0.0.2",
                                             "10.0.0.1", "10.0.0.2", "10.0.0.1", "10.0.0.2"};
  EXPECT_EQ(heardFrom, expected);
  EXPECT_EQ(demux_.counts().unexpected, 0U) << "every report went to the listener";
}

// A stop asked while a block is in flight, as Ctrl-C from another thread:
// that block's reply is awaited, and nothing more goes.
TEST_F(ConversationsTest, AStopBetweenBlocksEndsTheUploadOnceTheBlockInFlightIsDone) {
  struct Case {
    const char* what;
    bool answered;
    UploadOutcome::End end;
  };
  const auto cases = std::to_array<Case>({
      {"the block in flight is answered", true, UploadOutcome::End::kStopped},
      {"the block in flight times out", false, UploadOutcome::End::kExchangeFailed},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::AnsweringEndpoint endpoint;
    Demultiplexer demux(endpoint);
    ASSERT_EQ(demux.open(TOOL_PORT), 0);
    auto uploading = demux.conversationWith(test::ipv4("10.0.0.1"));
    ASSERT_EQ(uploading->open(TOOL_PORT, 200), 0);
    std::promise<void> secondInFlight;
    endpoint.answerWith([&](const test::Sent& sent) {
      if (readBlockHeader(sent.bytes, sent.bytes.size()).blockSequence == 0) {
        endpoint.arrive("10.0.0.1", PORT_LOAD_BLOCK, test::replyBytes(REPLY_BLOCK_OK));
      } else {
        secondInFlight.set_value();
      }
    });
    std::atomic<bool> stopAsked = false;
    UploadOutcome outcome;
    std::jthread upload([&] {
      Receiver receiver{test::ipv4("10.0.0.1"), {}, {}};
      outcome =
          uploadFirmware(*uploading, receiver, imageOf(0, 4), 7, [&](std::size_t, std::uint16_t) {
            return stopAsked ? UploadStep::kStop : UploadStep::kGoOn;
          });
    });
    secondInFlight.get_future().wait();
    stopAsked = true;
    if (c.answered) {
      endpoint.arrive("10.0.0.1", PORT_LOAD_BLOCK, test::replyBytes(REPLY_BLOCK_OK));
    }
    upload.join();

    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(endpoint.sent().size(), 2U);
    EXPECT_EQ(outcome.lastReplyCode, REPLY_BLOCK_OK);
    EXPECT_EQ(endpoint.waiting(), 0U);
    EXPECT_EQ(uploading->discardQueued(), 0) << "no reply left behind";
  }
}

// One conversation's short time-out ends its wait while another's long one
// is still waiting, and the long one's reply comes only after that.
TEST_F(ConversationsTest, EachConversationWaitsItsOwnTimeOut) {
  auto patient = conversation("10.0.0.1", kPatientMs);
  auto hasty = conversation("10.0.0.2", 50);
  ASSERT_EQ(patient->send(request("10.0.0.1", PORT_RUN), {}), REQUEST_CODE_LENGTH);
  ASSERT_EQ(hasty->send(request("10.0.0.2", PORT_RUN), {}), REQUEST_CODE_LENGTH);
  std::int32_t patientResult = 0;
  Datagram reply;
  std::jthread patientWait([&] { patientResult = patient->receive(reply); });
  Datagram hastyReply;
  EXPECT_EQ(hasty->receive(hastyReply), wsa::kTimedOut);
  endpoint_.arrive("10.0.0.1", PORT_RUN, test::replyBytes(kRunCode));
  patientWait.join();
  EXPECT_EQ(patientResult, static_cast<std::int32_t>(test::replyBytes(0).size()));
  EXPECT_EQ(replyCode(reply.payload, reply.received()), kRunCode);
}

// A peer has one conversation at a time; a conversation sends only to its
// peer; one of another port opens nothing; and a wait with no time-out ends
// when the demultiplexer stops.
TEST_F(ConversationsTest, OneConversationAPeerAndItsSendsGoOnlyThere) {
  auto first = conversation("10.0.0.1");
  EXPECT_EQ(demux_.conversationWith(test::ipv4("10.0.0.1")), nullptr);
  first.reset();
  auto again = conversation("10.0.0.1");

  EXPECT_EQ(again->send(request("10.0.0.2", PORT_RUN), {}), wsa::kInvalidArgument);
  EXPECT_EQ(again->open(TOOL_PORT + 1, kPatientMs), wsa::kInvalidArgument);
  EXPECT_TRUE(endpoint_.sent().empty());

  ASSERT_EQ(again->setReceiveTimeout(0), 0);
  std::int32_t result = 0;
  std::jthread waiting([&] {
    Datagram reply;
    result = again->receive(reply);
  });
  std::this_thread::sleep_for(20ms);
  demux_.stop();
  waiting.join();
  EXPECT_EQ(result, wsa::kInvalidArgument);
}

}  // namespace
}  // namespace ktu

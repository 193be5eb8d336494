// Many uploads stepped by one loop, on the scripted endpoint and a clock
// the test drives: what each receiver is sent against what the upload
// alone sends it, the deadlines, the retries, a second reply to a block,
// a stop between blocks, and the datagrams that are no upload's reply.
#include "site/upload-loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/protocol.h"
#include "scripted-endpoint.h"
#include "site/addresses.h"
#include "site/operations.h"
#include "site/report-watch.h"

namespace ktu {
namespace {

using test::afterSend;
using test::timeOut;
using Clock = std::chrono::steady_clock;

constexpr MacAddress kMacA{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0a};
constexpr MacAddress kMacB{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0b};
constexpr std::string_view kAddressA = "10.77.0.10";
constexpr std::string_view kAddressB = "10.77.0.11";
// Also the step by which a silence moves the test's clock: the retry after a silence starts at
// 1000 ms in the cases below because this wait ran out first.
constexpr std::int32_t kTimeoutMs = 1000;

test::Event reportFrom(std::string_view from, const MacAddress& mac) {
  std::vector<std::uint8_t> bytes(STATUS_REPORT_LENGTH);
  writeStatusReport(bytes, "BL 1.04", mac, parseIpv4(from).value_or(Ipv4Address{}), "APP 1.0", 0);
  return test::datagram(from, PORT_STATUS, bytes);
}

// A reply carries its code in the first word and zeros after it, so only the sender's address and
// the code tell one of these replies from another.
test::Event replyFrom(std::string_view from, std::uint16_t code) {
  std::vector<std::uint8_t> bytes(12);
  writeWord(bytes, 0, code);
  return test::datagram(from, PORT_LOAD_BLOCK, bytes);
}

// Builds by hand what listening would otherwise have to find. The record and the receiver are
// given the same address and MAC, and the path leads out through the scripted interface.
Sighting sightingOf(std::string_view address, const MacAddress& mac) {
  Sighting sighting;
  sighting.record.mac = mac;
  sighting.record.address = test::ipv4(address);
  sighting.receiver =
      Receiver{sighting.record.address, mac, SendPath{test::kScriptedInterface, {}}};
  return sighting;
}

// The scripted endpoint with time: a receive that meets a scripted
// time-out has waited the whole time-out it was given.
class ClockedEndpoint final : public Endpoint {
 public:
  explicit ClockedEndpoint(test::ScriptedEndpoint& inner) : inner_(inner) {}
  std::int32_t open(std::uint16_t port, std::int32_t timeoutMs) override {
    // Both calls that set a time-out keep its value, because receive() needs the latest one to
    // know how far to move the clock.
    timeoutMs_ = timeoutMs;
    return inner_.open(port, timeoutMs);
  }
  std::int32_t setReceiveTimeout(std::int32_t milliseconds) override {
    timeoutMs_ = milliseconds;
    return inner_.setReceiveTimeout(milliseconds);
  }
  std::int32_t receive(Datagram& record) override {
    const std::int32_t result = inner_.receive(record);
    // Within receive(), only a time-out costs time. A scripted datagram arrives without moving the
    // clock, so replies before the first silence carry the same time, and a time-out of 1000 takes
    // now from 0 to 1000 ms.
    if (result == wsa::kTimedOut) {
      now += std::chrono::milliseconds(timeoutMs_);
    }
    return result;
  }
  int discardQueued() override { return inner_.discardQueued(); }
  int discardQueuedShowing(const std::function<void(const Datagram&)>& dropped) override {
    return inner_.discardQueuedShowing(dropped);
  }
  std::optional<SendPath> sendPathOf(const Datagram& received) override {
    return inner_.sendPathOf(received);
  }
  std::int32_t send(const Datagram& record, const SendPath& path) override {
    return inner_.send(record, path);
  }
  std::int32_t broadcast(const Datagram& record, const SendPath& path) override {
    return inner_.broadcast(record, path);
  }

  Clock::time_point now{};

 private:
  test::ScriptedEndpoint& inner_;
  std::int32_t timeoutMs_ = 0;
};

// Each event as a line, the upload named by its letter, times in
// milliseconds of the test's clock.
class RecordedEvents final : public UploadLoopEvents {
 public:
  void attemptStarted(std::size_t upload, std::size_t blocks, Clock::time_point now) override {
    lines.push_back(name(upload) + " started " + std::to_string(blocks) + " blocks at " + at(now));
  }
  void blockAnswered(std::size_t upload, std::size_t answered, Clock::time_point now) override {
    lines.push_back(name(upload) + " answered " + std::to_string(answered) + " at " + at(now));
    ++answered_;
  }
  void attemptEnded(std::size_t upload, const LoopAttempt& attempt, bool again) override {
    // Indexed by the number of the end, so the texts must stand in the order of its enumerators. A
    // number outside the table makes at() throw instead of reading past it.
    static constexpr std::array<const char*, 6> kEnds{"all blocks sent", "download failed",
                                                      "unknown reply",   "no reply",
                                                      "out of step",     "stopped"};
    lines.push_back(name(upload) + " ended: " + kEnds.at(static_cast<std::size_t>(attempt.end)) +
                    (again ? ", again" : ""));
  }
  // With stopAfter unset no stop is ever asked for; 0 asks at the first question, before anything
  // is sent; 1 asks once either upload has had an answer, and then stops both.
  bool stopAsked(std::size_t /*upload*/) override { return stopAfter && answered_ >= *stopAfter; }
  void heard(const Datagram& datagram) override {
    lines.push_back("heard " + dottedDecimal(datagram.peerAddress) + ":" +
                    std::to_string(datagram.peerPort));
    watch.take(datagram);
  }

  std::vector<std::string> lines;
  std::optional<std::size_t> stopAfter;  // blocks answered in all, after which a stop is asked
  std::size_t answered_ = 0;
  ReportWatch watch;

 private:
  static std::string name(std::size_t upload) {
    std::string letter(1, static_cast<char>('A' + upload));
    return letter;
  }

  static std::string at(Clock::time_point now) {
    return std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(now - Clock::time_point{})
                   .count()) +
           " ms";
  }
};

// One line for an upload's end, as the tables below expect it. The texts must follow the order of
// the enumerators here too. Blocks count from 1; uploads that loaded or were stopped are expected
// with block 0.
std::string shown(const LoopUploadEnd& end) {
  static constexpr std::array<const char*, 8> kEnds{
      "proof pending", "selection not sent", "no reply", "refused",
      "unknown",       "out of step",        "stopped",  "not confirmed"};
  return std::string(1, static_cast<char>('A' + end.upload)) + ": " +
         kEnds.at(static_cast<std::size_t>(end.end)) + ", block " +
         std::to_string(end.outcome.block) + ", attempts " + std::to_string(end.outcome.attempts);
}

class UploadLoopTest : public ::testing::Test {
 protected:
  // The loop gets the fixture's clock in place of a real one, so nothing sleeps: time moves by a
  // time-out met or a pause asked for. The three seconds set the proof's deadline: an upload that
  // finishes at 0 ms gets one of 3000 ms. The clock functions capture this, so a loop must not be
  // run after its fixture is gone.
  UploadLoopSetup setup(int retries) {
    UploadLoopSetup made{clocked_,       image_, kTimeoutMs, retries, std::chrono::seconds(3),
                         &events_.watch, {}};
    made.clock.now = [this] { return clocked_.now; };
    made.clock.pause = [this](std::chrono::milliseconds pause) { clocked_.now += pause; };
    made.beginningsAStep = 2;  // both uploads of a case begin at once
    return made;
  }

  test::ScriptedEndpoint endpoint_;
  ClockedEndpoint clocked_{endpoint_};
  RecordedEvents events_;
  std::vector<std::uint8_t> image_ = std::vector<std::uint8_t>(1500, 'x');  // two blocks
};

// What the upload alone sends to one target that answers every block.
std::vector<test::Sent> sentAlone(std::string_view address, const Sighting& target,
                                  std::span<const std::uint8_t> image, std::uint32_t seed) {
  test::ScriptedEndpoint endpoint;
  // One afterSend() stands for each datagram sent: the selection, the first block, and the second
  // block once the first is acknowledged. Each reply is placed behind the send it answers.
  endpoint.script({afterSend(), afterSend(), replyFrom(address, REPLY_BLOCK_OK), afterSend(),
                   replyFrom(address, REPLY_LOAD_COMPLETE)});
  Sightings heard({});
  SiteWork work{endpoint, heard, nullptr, std::chrono::seconds(1), kTimeoutMs};
  // The seed has to be the one given to add() for the same receiver, since sessions drawn from
  // another seed could differ in the bytes that are compared.
  SessionGenerator sessions(seed);
  const LoadUpload upload = uploadToTarget(work, target, image, {}, sessions, {});
  EXPECT_TRUE(upload.proof.has_value());
  EXPECT_EQ(endpoint.unused(), "");
  return endpoint.sent;
}

TEST_F(UploadLoopTest, EachReceiverIsSentWhatTheUploadAloneSendsIt) {
  const Sighting a = sightingOf(kAddressA, kMacA);
  const Sighting b = sightingOf(kAddressB, kMacB);
  const std::vector<test::Sent> aloneA = sentAlone(kAddressA, a, image_, 11);
  const std::vector<test::Sent> aloneB = sentAlone(kAddressB, b, image_, 12);
  ASSERT_EQ(aloneA.size(), 3U);  // the selection and two blocks
  ASSERT_EQ(aloneB.size(), 3U);

  // The first four sends are the selection and first block for A, then the same for B. B's last
  // reply stands before A's, yet A's end is expected first, because replies that wait together are
  // acted on in the order of the uploads.
  endpoint_.script({afterSend(), afterSend(), afterSend(), afterSend(),
                    replyFrom(kAddressA, REPLY_BLOCK_OK), replyFrom(kAddressB, REPLY_BLOCK_OK),
                    afterSend(), afterSend(), replyFrom(kAddressB, REPLY_LOAD_COMPLETE),
                    replyFrom(kAddressA, REPLY_LOAD_COMPLETE)});
  UploadLoop loop(setup(0), events_);
  ASSERT_EQ(loop.add(0, a, 11), UploadLoop::Added::kAdded);
  ASSERT_EQ(loop.add(1, b, 12), UploadLoop::Added::kAdded);
  const std::vector<LoopUploadEnd> ends = loop.run();

  // Each selection just before its target's first block, then the second
  // blocks as the first replies came.
  const std::vector<test::Sent> expected{aloneA[0], aloneA[1], aloneB[0],
                                         aloneB[1], aloneA[2], aloneB[2]};
  EXPECT_EQ(endpoint_.sent, expected);
  EXPECT_EQ(endpoint_.unused(), "");
  ASSERT_EQ(ends.size(), 2U);
  for (const LoopUploadEnd& end : ends) {
    ASSERT_TRUE(end.proof.has_value());
    EXPECT_EQ(end.proof->deadline, Clock::time_point{} + std::chrono::seconds(3));
    EXPECT_EQ(end.outcome.end, OperationOutcome::End::kSucceeded);
    EXPECT_EQ(end.outcome.code, REPLY_LOAD_COMPLETE);
  }
  EXPECT_EQ(ends[0].proof->mac, kMacA);
  EXPECT_EQ(ends[1].proof->mac, kMacB);
}

// One run of the loop with both uploads. The events leave out the two lines of the first starts,
// which the test puts in front, and the ends stand in the order in which the uploads finish.
struct LoopCase {
  const char* name;
  int retries;
  std::optional<std::size_t> stopAfter;
  std::vector<test::Event> script;  // after the two selections and first blocks
  std::vector<std::string> events;
  std::vector<std::string> ends;
};

TEST_F(UploadLoopTest, TwoUploadsAtOnceEndEachByItsOwnReplies) {
  const auto a = [](std::uint16_t code) { return replyFrom(kAddressA, code); };
  const auto b = [](std::uint16_t code) { return replyFrom(kAddressB, code); };
  // Here 8000 leads on to the next block, 8001 completes the load and 8003 is a refusal. Replies
  // scripted with no send or time-out between them are gathered first and then handled upload by
  // upload. So a(8000) twice gives A no answered line, only an end out of step, and in the first
  // case A's second answer comes before B's although b(8001) stands first. A retry is given one
  // send before its first reply, where a first start has two: the block, without a new selection.
  const std::vector<LoopCase> cases{
      {"both loaded",
       0,
       std::nullopt,
       {a(8000), b(8000), afterSend(), afterSend(), b(8001), a(8001)},
       {"A answered 1 at 0 ms", "B answered 1 at 0 ms", "A answered 2 at 0 ms",
        "A ended: all blocks sent", "B answered 2 at 0 ms", "B ended: all blocks sent"},
       {"A: proof pending, block 0, attempts 1", "B: proof pending, block 0, attempts 1"}},
      {"a silence waits out its deadline and is tried again from the first block",
       1,
       std::nullopt,
       {b(8000), afterSend(), b(8001), timeOut(), afterSend(), a(8000), afterSend(), a(8001)},
       {"B answered 1 at 0 ms", "B answered 2 at 0 ms", "B ended: all blocks sent",
        "A ended: no reply, again", "A started 2 blocks at 1000 ms", "A answered 1 at 1000 ms",
        "A answered 2 at 1000 ms", "A ended: all blocks sent"},
       {"B: proof pending, block 0, attempts 1", "A: proof pending, block 0, attempts 2"}},
      {"retries used up: the block that had no reply",
       0,
       std::nullopt,
       {b(8000), afterSend(), b(8001), timeOut()},
       {"B answered 1 at 0 ms", "B answered 2 at 0 ms", "B ended: all blocks sent",
        "A ended: no reply"},
       {"B: proof pending, block 0, attempts 1", "A: no reply, block 1, attempts 1"}},
      {"a second reply to a block puts that upload out of step, the other goes on",
       0,
       std::nullopt,
       {a(8000), a(8000), b(8000), afterSend(), b(8001)},
       {"A ended: out of step", "B answered 1 at 0 ms", "B answered 2 at 0 ms",
        "B ended: all blocks sent"},
       {"A: out of step, block 1, attempts 1", "B: proof pending, block 0, attempts 1"}},
      {"out of step is tried again with a new session",
       1,
       std::nullopt,
       {a(8000), a(8000), b(8000), afterSend(), afterSend(), b(8001), a(8000), afterSend(),
        a(8001)},
       {"A ended: out of step, again", "A started 2 blocks at 0 ms", "B answered 1 at 0 ms",
        "A answered 1 at 0 ms", "B answered 2 at 0 ms", "B ended: all blocks sent",
        "A answered 2 at 0 ms", "A ended: all blocks sent"},
       {"B: proof pending, block 0, attempts 1", "A: proof pending, block 0, attempts 2"}},
      {"a stop between blocks sends no further block and tries nothing again",
       3,
       1,
       {a(8000), b(8000)},
       {"A answered 1 at 0 ms", "A ended: stopped", "B answered 1 at 0 ms", "B ended: stopped"},
       {"A: stopped, block 0, attempts 1", "B: stopped, block 0, attempts 1"}},
      {"a refusal ends its upload and is not tried again",
       2,
       std::nullopt,
       {a(8003), b(8000), afterSend(), b(8001)},
       {"A answered 1 at 0 ms", "A ended: download failed", "B answered 1 at 0 ms",
        "B answered 2 at 0 ms", "B ended: all blocks sent"},
       {"A: refused, block 1, attempts 1", "B: proof pending, block 0, attempts 1"}},
      {"reports and strangers' replies mid-upload are passed on",
       0,
       std::nullopt,
       {a(8000), reportFrom(kAddressA, kMacA), replyFrom("10.77.0.99", 8000), b(8000), afterSend(),
        afterSend(), a(8001), b(8001)},
       {"heard 10.77.0.10:6483", "heard 10.77.0.99:6486", "A answered 1 at 0 ms",
        "B answered 1 at 0 ms", "A answered 2 at 0 ms", "A ended: all blocks sent",
        "B answered 2 at 0 ms", "B ended: all blocks sent"},
       {"A: proof pending, block 0, attempts 1", "B: proof pending, block 0, attempts 1"}},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture serves all the cases, so the script, the clock, the recorded lines and the count
    // of answers start anew each time. A count left over would ask for a stop too early, and a
    // clock left at 1000 ms would shift the times expected.
    endpoint_.reset();
    clocked_.now = {};
    events_.lines.clear();
    events_.stopAfter = c.stopAfter;
    events_.answered_ = 0;
    // The selection and first block of each of the two uploads, all sent before the first reply
    // because setup() allows two beginnings a step.
    endpoint_.script({afterSend(), afterSend(), afterSend(), afterSend()});
    for (const test::Event& event : c.script) {
      endpoint_.script(event);
    }
    UploadLoop loop(setup(c.retries), events_);
    loop.add(0, sightingOf(kAddressA, kMacA), 1);
    loop.add(1, sightingOf(kAddressB, kMacB), 2);
    std::vector<std::string> ends;
    for (const LoopUploadEnd& end : loop.run()) {
      ends.push_back(shown(end));
    }
    std::vector<std::string> events{"A started 2 blocks at 0 ms", "B started 2 blocks at 0 ms"};
    events.insert(events.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(events_.lines, events);
    EXPECT_EQ(ends, c.ends);
    // Nothing may be left over: an upload that sent too few blocks would leave an afterSend() or a
    // reply standing.
    EXPECT_EQ(endpoint_.unused(), "");
  }
}

TEST_F(UploadLoopTest, ATargetAtAnAddressUploadedAlreadyWaitsForItsEnd) {
  UploadLoop loop(setup(0), events_);
  EXPECT_EQ(loop.add(0, sightingOf(kAddressA, kMacA), 1), UploadLoop::Added::kAdded);
  // The MAC differs, but replies are told apart by the address they come from, so two uploads to
  // one address at the same time could not be kept apart. The one turned away is not counted by
  // uploading().
  EXPECT_EQ(loop.add(1, sightingOf(kAddressA, kMacB), 2), UploadLoop::Added::kAddressBusy);
  EXPECT_EQ(loop.uploading(), 1U);
}

TEST_F(UploadLoopTest, UploadsBeginOneAStepSoThatTheirRepliesComeApart) {
  image_.resize(100);  // one block
  const std::vector<std::string> addresses{"10.77.0.10", "10.77.0.11", "10.77.0.12"};
  // A answers before B begins; nothing comes before C begins.
  endpoint_.script({afterSend(), afterSend(), replyFrom(addresses[0], REPLY_LOAD_COMPLETE),
                    afterSend(), afterSend(), timeOut(), afterSend(), afterSend()});
  // B and C have both sent by now, so their replies wait together and are handled in the order of
  // the uploads, at the 1 ms that the time-out before C's start took.
  endpoint_.script(replyFrom(addresses[1], REPLY_LOAD_COMPLETE));
  endpoint_.script(replyFrom(addresses[2], REPLY_LOAD_COMPLETE));
  UploadLoopSetup paced = setup(0);
  // Replaces the two of setup(): with one beginning a step, the loop looks for replies between two
  // starts.
  paced.beginningsAStep = 1;
  UploadLoop loop(paced, events_);
  for (std::size_t upload = 0; upload < addresses.size(); ++upload) {
    MacAddress mac = kMacA;
    mac[5] = static_cast<std::uint8_t>(upload);
    loop.add(upload, sightingOf(addresses[upload], mac), 1);
  }
  EXPECT_EQ(loop.run().size(), addresses.size());
  EXPECT_EQ(endpoint_.unused(), "");
  std::vector<std::string> sent;
  // Selections are broadcast and blocks go to the receiver's own address, so this list shows each
  // selection directly followed by its target's only block.
  for (const test::Sent& datagram : endpoint_.sent) {
    sent.push_back(datagram.broadcast ? "selection" : datagram.address);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"selection", "10.77.0.10", "selection", "10.77.0.11",
                                            "selection", "10.77.0.12"}));
  // Those still to begin wait a millisecond at most.
  EXPECT_EQ(events_.lines,
            (std::vector<std::string>{
                "A started 1 blocks at 0 ms", "A answered 1 at 0 ms", "A ended: all blocks sent",
                "B started 1 blocks at 0 ms", "C started 1 blocks at 1 ms", "B answered 1 at 1 ms",
                "B ended: all blocks sent", "C answered 1 at 1 ms", "C ended: all blocks sent"}));
}

TEST_F(UploadLoopTest, AStopAskedBeforeAnUploadBeginsSendsItNothing) {
  // Zero answers already satisfy stopAsked(), so the stop holds before the first send. The upload
  // still gets an end, with 0 attempts, but neither the start nor the end of an attempt is
  // reported.
  events_.stopAfter = 0;
  UploadLoop loop(setup(0), events_);
  loop.add(0, sightingOf(kAddressA, kMacA), 1);
  const std::vector<LoopUploadEnd> ends = loop.run();
  ASSERT_EQ(ends.size(), 1U);
  EXPECT_EQ(shown(ends[0]), "A: stopped, block 0, attempts 0");
  EXPECT_FALSE(ends[0].outcome.changed);
  EXPECT_TRUE(endpoint_.sent.empty());
  EXPECT_TRUE(events_.lines.empty());
}

TEST_F(UploadLoopTest, WithNoUploadUnderWayAStepListensForWhatItIsGiven) {
  // The first step takes the report, which costs no time; the second meets the time-out and waits
  // out its 500 ms in full. The clock at 500 ms shows that the two together waited just once.
  endpoint_.script({reportFrom(kAddressA, kMacA), timeOut()});
  UploadLoop loop(setup(0), events_);
  EXPECT_TRUE(loop.step(std::chrono::milliseconds(500)).empty());
  EXPECT_EQ(events_.lines, std::vector<std::string>{"heard 10.77.0.10:6483"});
  EXPECT_TRUE(loop.step(std::chrono::milliseconds(500)).empty());
  EXPECT_EQ(clocked_.now, Clock::time_point{} + std::chrono::milliseconds(500));
  EXPECT_TRUE(loop.step(std::chrono::milliseconds(0)).empty());  // no wait: no receive
  EXPECT_EQ(endpoint_.unused(), "");
}

TEST_F(UploadLoopTest, AnEmptyImageSendsTheSelectionAloneAndIsNotConfirmed) {
  // With no block there is no reply to wait for, so the attempt ends as all blocks sent right
  // after the selection. No REPLY_LOAD_COMPLETE has come, hence the end is not confirmed, and the
  // two retries stay unused.
  image_.clear();
  endpoint_.script(afterSend());
  UploadLoop loop(setup(2), events_);
  loop.add(0, sightingOf(kAddressA, kMacA), 1);
  const std::vector<LoopUploadEnd> ends = loop.run();
  ASSERT_EQ(ends.size(), 1U);
  EXPECT_EQ(shown(ends[0]), "A: not confirmed, block 0, attempts 1");
  EXPECT_EQ(events_.lines,
            (std::vector<std::string>{"A started 0 blocks at 0 ms", "A ended: all blocks sent"}));
  ASSERT_EQ(endpoint_.sent.size(), 1U);
  EXPECT_TRUE(endpoint_.sent[0].broadcast);
  EXPECT_EQ(endpoint_.sent[0].port, PORT_SELECT);
}

}  // namespace
}  // namespace ktu

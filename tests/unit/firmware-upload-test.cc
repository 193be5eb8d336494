#include "receiver/firmware-upload.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "receiver/protocol.h"
#include "shell/load-command.h"
#include "test-support.h"

namespace ktu {
namespace {

namespace fs = std::filesystem;

// The first draw of the classic generator seeded with the time's low 32
// bits, worked out by hand: the session is the same within one second and
// changes with the next.
TEST(LoadSession, IsTheFirstDrawSeededWithTheTimeInWholeSeconds) {
  const auto cases = std::to_array<std::pair<std::time_t, std::uint16_t>>({
      {0, 38},
      {1, 41},
      {1781000000, 4315},
      {1781000001, 4319},
      {0x7FFFFFFF, 35},
      {0xFFFFFFFF, 35},
      {0x100000001, 41},  // past 2106 the seed wraps, as an unsigned seed does
  });
  for (const auto& [now, session] : cases) {
    EXPECT_EQ(drawLoadSession(now), session) << now;
  }
  SessionGenerator generator(1);
  EXPECT_EQ(generator.next(), 41);  // the classic sequence for seed 1
  EXPECT_EQ(generator.next(), 18467);
}

class LoadTest : public test::ScriptedLinkTest {
 protected:
  void SetUp() override {
    ScriptedLinkTest::SetUp();
    directory_ = fs::temp_directory_path() / ("ktu-load-" + std::to_string(::getpid()));
    fs::create_directories(directory_);
  }
  void TearDown() override {
    ScriptedLinkTest::TearDown();
    fs::remove_all(directory_);
  }

  // A file of `size` bytes with a pattern that shows misplaced bytes.
  std::string makeImage(const std::string& name, std::size_t size) {
    image_.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
      image_[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    const fs::path path = directory_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image_.data()), static_cast<std::streamsize>(size));
    return path.string();
  }

  std::string load(const std::string& input) {
    test::StringConsole console(input);
    cmdLoad(console);
    rest_ = console.rest();
    return console.output();
  }

  fs::path directory_;
  std::vector<std::uint8_t> image_;
  std::string rest_;
};

TEST_F(LoadTest, FileChecksComeInOrderAndSendNothing) {
  const std::string upper = makeImage("image.BIN", 10);
  const std::string tooLarge = makeImage("big.bin", IMAGE_LIMIT);
  fs::create_directory(directory_ / "dir.bin");
  fs::create_directory(directory_ / "dir");
  const std::string missing = (directory_ / "missing.BIN").string();
  const std::string longName(FILE_NAME_LIMIT + 1, 'n');

  EXPECT_EQ(load(upper), "Invalid file type: " + upper + "\n");
  EXPECT_EQ(load(missing), "Can't open: " + missing + "\n");
  EXPECT_EQ(load(tooLarge), "Error reading file: " + tooLarge + "\n");
  // POSIX opens a directory and fails to read it; the Windows C run time
  // does not open one at all.
#ifdef _WIN32
  EXPECT_EQ(load((directory_ / "dir.bin").string()),
            "Can't open: " + (directory_ / "dir.bin").string() + "\n");
  EXPECT_EQ(load((directory_ / "dir").string()),
            "Can't open: " + (directory_ / "dir").string() + "\n");
  // A device reads as empty, or for ever; it is no image.
  const std::string device = (directory_ / "dir.bin" / "NUL").string();
  EXPECT_EQ(load(device), "Error reading file: " + device + "\n");
#else
  EXPECT_EQ(load((directory_ / "dir.bin").string()),
            "Error reading file: " + (directory_ / "dir.bin").string() + "\n");
  EXPECT_EQ(load((directory_ / "dir").string()),
            "Invalid file type: " + (directory_ / "dir").string() + "\n");
  // Neither waits: a FIFO with no writer opens at once and is refused, a
  // device too, and a FIFO without ".bin" in its name is refused by name.
  const std::string fifo = (directory_ / "fifo.bin").string();
  const std::string unnamedFifo = (directory_ / "fifo").string();
  const std::string device = (directory_ / "null.bin").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(unnamedFifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/null", device);
  EXPECT_EQ(load(fifo), "Error reading file: " + fifo + "\n");
  EXPECT_EQ(load(unnamedFifo), "Invalid file type: " + unnamedFifo + "\n");
  EXPECT_EQ(load(device), "Error reading file: " + device + "\n");
#endif
  EXPECT_EQ(load(longName + " status").rfind("File name too long: ", 0), 0U);
  EXPECT_EQ(rest_, " status");
  EXPECT_EQ(load(std::string("a.bin\0x", 7)), "Can't open: " + std::string("a.bin\0x", 7) + "\n");
  EXPECT_EQ(load(""), "") << "end of input: nothing to say";
  EXPECT_EQ(endpoint_.calls, std::vector<std::string>{}) << "the endpoint was not used";
}

TEST_F(LoadTest, EmptyImageSendsNoBlock) {
  EXPECT_EQ(load(makeImage("empty.bin", 0) + " next"), "\n Loading ");
  EXPECT_EQ(rest_, " next");
  EXPECT_EQ(endpoint_.calls, std::vector<std::string>{});
}

constexpr std::optional<std::uint16_t> kSilent;

struct UploadCase {
  std::size_t size;
  std::vector<std::optional<std::uint16_t>> replies;  // to each block in turn
  std::string console;                                // after "\n Loading "
  std::size_t blocksSent;
};

TEST_F(LoadTest, BlocksCarryTheWholeImageAndRepliesDecideTheOutcome) {
  const std::string failed = "Receive Socket Error = 10060\n Q41 timeout error.\n";
  const auto cases = std::to_array<UploadCase>({
      {1, {8001}, " Download complete.\n", 1},
      {1023, {8000}, ".", 1},
      {1024, {8000}, ".", 1},
      {1025, {8000, 8001}, ". Download complete.\n", 2},
      {2048, {8000, 8000}, "..", 2},
      {3072, {8000, 8000, 8001}, ".. Download complete.\n", 3},
      {3072, {8001, 8000, 8000}, " Download complete.\n..", 3},
      {3072, {8000, 8003}, ". Download failed: 8003\n", 2},
      {3072, {8013}, " Download failed: 8013\n", 1},
      {3072, {8007}, " Uknown message reply: 8007\n", 1},
      {3072, {8000, 7999}, ". Uknown message reply: 7999\n", 2},
      {3072, {8000, 8000, kSilent}, ".." + failed, 3},
      {65535, std::vector<std::optional<std::uint16_t>>(64, 8000), std::string(64, '.'), 64},
  });
  for (const auto& c : cases) {
    endpoint_.reset();
    for (const auto reply : c.replies) {
      endpoint_.script({test::afterSend(), reply ? test::datagram("127.0.0.1", PORT_LOAD_BLOCK,
                                                                  test::replyBytes(*reply))
                                                 : test::timeOut()});
    }
    const std::string path = makeImage("fw.bin.old", c.size);
    EXPECT_EQ(load(path), "\n Loading " + c.console) << c.size;
    EXPECT_EQ(endpoint_.unused(), "") << c.size;
    ASSERT_EQ(endpoint_.sent.size(), c.blocksSent) << c.size;

    std::vector<std::uint8_t> collected;
    for (std::size_t n = 0; n < endpoint_.sent.size(); ++n) {
      const test::Sent& sent = endpoint_.sent[n];
      EXPECT_EQ(sent, test::unicast("127.0.0.1", PORT_LOAD_BLOCK, sent.bytes)) << "to the receiver";
      const auto& block = sent.bytes;
      const BlockHeader header = readBlockHeader(block, block.size());
      EXPECT_EQ(header.loadSession, readBlockHeader(endpoint_.sent[0].bytes, 6).loadSession);
      EXPECT_LE(header.loadSession, 32767);
      EXPECT_EQ(header.blockSequence, n);
      EXPECT_EQ(header.blockWords, (block.size() - 6) / 2);
      EXPECT_EQ(block.size(), std::min<std::size_t>(1030, c.size - n * 1024 + 6));
      collected.insert(collected.end(), block.begin() + 6, block.end());
    }
    if (c.blocksSent * 1024 >= c.size) {
      EXPECT_EQ(collected, image_) << c.size;
    }
  }
}

// The upload loop's outcome, as another front end reads it: how it ended,
// the last code, whether the receiver confirmed, and each reply as it was
// handled.
struct OutcomeCase {
  std::string_view what;
  std::vector<test::Event> script;
  UploadOutcome::End end;
  std::optional<std::uint16_t> lastReplyCode;
  bool lastBlockConfirmed;
  ExchangeResult exchange;
  std::vector<std::pair<std::size_t, std::uint16_t>> handled;
};

// The receiver's answer to each block in turn: a reply code, or silence.
std::vector<test::Event> answers(std::initializer_list<std::optional<std::uint16_t>> codes) {
  std::vector<test::Event> script;
  for (const auto code : codes) {
    script.push_back(test::afterSend());
    script.push_back(code ? test::datagram("10.0.0.7", PORT_LOAD_BLOCK, test::replyBytes(*code))
                          : test::timeOut());
  }
  return script;
}

TEST_F(LoadTest, UploadSaysHowItEndedAndWhetherTheReceiverConfirmed) {
  using End = UploadOutcome::End;
  const ExchangeResult accepted;
  const ExchangeResult timedOut{ExchangeResult::End::kSocketError, wsa::kTimedOut};
  // The second block's reply never comes: only status reports do.
  std::vector<test::Event> unrelated = answers({8000});
  unrelated.push_back(test::afterSend());
  unrelated.insert(unrelated.end(), AWAIT_ATTEMPTS,
                   test::datagram("10.0.0.7", PORT_STATUS, test::bytes({1})));
  const auto cases = std::to_array<OutcomeCase>({
      {"8001 to the last block",
       answers({8000, 8000, 8001}),
       End::kAllBlocksSent,
       8001,
       true,
       accepted,
       {{0, 8000}, {1, 8000}, {2, 8001}}},
      {"8000 to the last block, after an early 8001",
       answers({8001, 8000, 8000}),
       End::kAllBlocksSent,
       8000,
       false,
       accepted,
       {{0, 8001}, {1, 8000}, {2, 8000}}},
      {"a download failure code",
       answers({8000, 8004}),
       End::kDownloadFailed,
       8004,
       false,
       accepted,
       {{0, 8000}, {1, 8004}}},
      {"an unknown code", answers({8007}), End::kUnknownReply, 8007, false, accepted, {{0, 8007}}},
      {"a time-out",
       answers({8000, std::nullopt}),
       End::kExchangeFailed,
       8000,
       false,
       timedOut,
       {{0, 8000}}},
      {"a time-out at the first block",
       answers({std::nullopt}),
       End::kExchangeFailed,
       std::nullopt,
       false,
       timedOut,
       {}},
      {"100 unrelated datagrams",
       unrelated,
       End::kExchangeFailed,
       8000,
       false,
       {ExchangeResult::End::kTooManyUnrelated},
       {{0, 8000}}},
  });
  makeImage("three.bin", 3072);
  for (const auto& c : cases) {
    endpoint_.reset();
    for (const auto& event : c.script) {
      endpoint_.script(event);
    }
    Receiver receiver{{10, 0, 0, 7}, {}, {}};
    std::vector<std::pair<std::size_t, std::uint16_t>> handled;
    const UploadOutcome outcome = uploadFirmware(endpoint_, receiver, image_, 1234,
                                                 [&](std::size_t block, std::uint16_t code) {
                                                   handled.emplace_back(block, code);
                                                   return UploadStep::kGoOn;
                                                 });
    EXPECT_EQ(outcome.end, c.end) << c.what;
    EXPECT_EQ(outcome.lastReplyCode, c.lastReplyCode) << c.what;
    EXPECT_EQ(outcome.lastBlockConfirmed, c.lastBlockConfirmed) << c.what;
    EXPECT_EQ(outcome.exchange, c.exchange) << c.what;
    EXPECT_EQ(handled, c.handled) << c.what;
    const auto sends = std::count_if(c.script.begin(), c.script.end(), [](const test::Event& e) {
      return std::holds_alternative<test::AfterSend>(e);
    });
    EXPECT_EQ(endpoint_.sent.size(), static_cast<std::size_t>(sends))
        << c.what << ": one send a block, none once the upload has stopped";
    EXPECT_EQ(endpoint_.unused(), "") << c.what;
  }
}

// A handler that says stop ends the upload after the block whose reply it
// was handed; the block in flight is always answered or timed out first.
TEST_F(LoadTest, AStopFromTheHandlerEndsTheUploadAfterTheBlockAnswered) {
  using End = UploadOutcome::End;
  struct Case {
    std::string_view what;
    std::vector<test::Event> script;
    std::size_t stopAt;  // the block after whose reply the handler says stop
    End end;
    std::size_t blocksSent;
  };
  const auto cases = std::to_array<Case>({
      {"after the first block", answers({8000}), 0, End::kStopped, 1},
      {"after the second block", answers({8000, 8000}), 1, End::kStopped, 2},
      {"after the last block: nothing is left", answers({8000, 8000, 8001}), 2, End::kAllBlocksSent,
       3},
      {"a refusing code still says why", answers({8000, 8004}), 1, End::kDownloadFailed, 2},
      {"a block never answered ends as a failed exchange", answers({8000, std::nullopt}), 1,
       End::kExchangeFailed, 2},
  });
  makeImage("three.bin", 3000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    endpoint_.reset();
    for (const auto& event : c.script) {
      endpoint_.script(event);
    }
    Receiver receiver{{10, 0, 0, 7}, {}, {}};
    const UploadOutcome outcome =
        uploadFirmware(endpoint_, receiver, image_, 1234, [&](std::size_t block, std::uint16_t) {
          return block >= c.stopAt ? UploadStep::kStop : UploadStep::kGoOn;
        });
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(endpoint_.sent.size(), c.blocksSent);
    EXPECT_EQ(endpoint_.unused(), "");
  }
}

// An upload that would begin within the second the one before it began
// waits for the next second, so that no two share a session; one a second
// or more after the last waits for nothing.
TEST(UploadClock, NoTwoUploadsBeginWithinOneSecond) {
  std::chrono::milliseconds clock{100'300};  // the clock this test owns
  std::chrono::milliseconds waited{0};
  UploadClock uploads([&] { return static_cast<std::time_t>(clock.count() / 1000); },
                      [&](std::chrono::milliseconds wait) {
                        clock += wait;
                        waited += wait;
                      });
  struct Step {
    std::chrono::milliseconds before;  // time passing before the upload begins
    std::time_t seededWith;
    bool waits;
  };
  const auto steps = std::to_array<Step>({
      {std::chrono::milliseconds(0), 100, false},     // the first waits for nothing
      {std::chrono::milliseconds(200), 101, true},    // at 100.5: waits for 101
      {std::chrono::milliseconds(1500), 102, false},  // at 102.5: a second of its own already
      {std::chrono::milliseconds(499), 103, true},    // at 102.999
  });
  for (const Step& step : steps) {
    SCOPED_TRACE(step.seededWith);
    clock += step.before;
    waited = std::chrono::milliseconds(0);
    EXPECT_EQ(uploads.beginUpload(), drawLoadSession(step.seededWith));
    EXPECT_EQ(waited.count() > 0, step.waits);
    EXPECT_LE(waited, std::chrono::milliseconds(1000));
  }
}

// Replies from the load port that come when no block awaits one: drained
// before a block, or come just after the last block's reply. A copy of the
// reply just taken is what a duplicating network delivers, and another
// port's or another address's datagram is no reply at all.
TEST_F(LoadTest, RepliesOutOfStepWithTheBlocksAreTold) {
  using End = UploadOutcome::End;
  const auto queued = [](std::string_view from, std::uint16_t port, std::uint16_t code) {
    return test::datagram(from, port, test::replyBytes(code));
  };
  const auto with = [](std::vector<test::Event> script, std::size_t at, test::Event event) {
    script.insert(script.begin() + static_cast<std::ptrdiff_t>(at), std::move(event));
    return script;
  };
  const std::vector<test::Event> inStep = answers({8000, 8000, 8001});
  struct Case {
    std::string_view what;
    std::vector<test::Event> script;
    bool stop;  // stopWhenOutOfStep
    End end;
    std::size_t strays;
    std::size_t blocksSent;
    std::size_t firstStrayAfter;  // blocks sent when the first came
  };
  const auto cases = std::to_array<Case>({
      {"in step", inStep, false, End::kAllBlocksSent, 0, 3, 0},
      {"a copy of each reply",
       with(with(with(inStep, 6, queued("10.0.0.7", PORT_LOAD_BLOCK, 8001)), 4,
                 queued("10.0.0.7", PORT_LOAD_BLOCK, 8000)),
            2, queued("10.0.0.7", PORT_LOAD_BLOCK, 8000)),
       true, End::kAllBlocksSent, 0, 3, 0},
      {"another sender's or another port's datagram",
       with(with(inStep, 2, queued("10.0.0.8", PORT_LOAD_BLOCK, 8002)), 2,
            queued("10.0.0.7", PORT_STATUS, 8002)),
       true, End::kAllBlocksSent, 0, 3, 0},
      {"before the first block: an earlier command's",
       with(inStep, 0, queued("10.0.0.7", PORT_LOAD_BLOCK, 8002)), true, End::kAllBlocksSent, 0, 3,
       0},
      {"drained before the second block, going on",
       with(inStep, 2, queued("10.0.0.7", PORT_LOAD_BLOCK, 8002)), false, End::kAllBlocksSent, 1, 3,
       1},
      {"drained before the second block, stopping",
       with(answers({8000}), 2, queued("10.0.0.7", PORT_LOAD_BLOCK, 8002)), true,
       End::kRepliesOutOfStep, 1, 1, 1},
      {"just after the last block's reply, going on",
       with(inStep, 6, queued("10.0.0.7", PORT_LOAD_BLOCK, 8000)), false, End::kAllBlocksSent, 1, 3,
       3},
      {"just after the last block's reply, stopping",
       with(inStep, 6, queued("10.0.0.7", PORT_LOAD_BLOCK, 8000)), true, End::kRepliesOutOfStep, 1,
       3, 3},
  });
  makeImage("three.bin", 3000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    endpoint_.reset();
    for (const auto& event : c.script) {
      endpoint_.script(event);
    }
    Receiver receiver{{10, 0, 0, 7}, {}, {}};
    StepCheck check;
    check.stopWhenOutOfStep = c.stop;
    int pauses = 0;
    check.pause = [&](std::chrono::milliseconds) { ++pauses; };
    const UploadOutcome outcome = uploadFirmware(
        endpoint_, receiver, image_, 1234,
        [](std::size_t, std::uint16_t) { return UploadStep::kGoOn; }, check);
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.strayReplies, c.strays);
    EXPECT_EQ(outcome.repliesInStep(), c.strays == 0);
    EXPECT_EQ(outcome.confirmedInStep(), c.end == End::kAllBlocksSent && c.strays == 0);
    EXPECT_EQ(outcome.blocksSentAtFirstStray, c.firstStrayAfter);
    EXPECT_EQ(endpoint_.sent.size(), c.blocksSent);
    EXPECT_EQ(pauses, c.blocksSent == 3 ? 1 : 0) << "the look for late replies, after the last";
    EXPECT_EQ(endpoint_.unused(), "");
  }
}

// ktu goes on to the last block and says so after the receiver's words.
TEST_F(LoadTest, KtuSaysTheImageMayBeIncompleteAfterRepliesOutOfStep) {
  endpoint_.script(
      {test::afterSend(), test::datagram("127.0.0.1", PORT_LOAD_BLOCK, test::replyBytes(8000)),
       test::datagram("127.0.0.1", PORT_LOAD_BLOCK, test::replyBytes(8002)), test::afterSend(),
       test::datagram("127.0.0.1", PORT_LOAD_BLOCK, test::replyBytes(8001))});
  EXPECT_EQ(load(makeImage("fw.bin", 1500)),
            "\n Loading . Download complete.\n Replies out of step with the blocks: the image may "
            "be incomplete; load it again.\n");
  EXPECT_EQ(endpoint_.sent.size(), 2U);
}

}  // namespace
}  // namespace ktu

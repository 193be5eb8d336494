// The progress line and its pacing, with the time passed in.
#include "fleet/progress.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

namespace ktu::fleet {
namespace {

using std::chrono::milliseconds;
using Clock = RedrawPacer::Clock;

constexpr std::string_view kTarget = "00-0a-b5-00-00-01";

TEST(ProgressLineTest, ShowsBlocksRateAndTimeLeft) {
  struct Case {
    Progress progress;
    std::string_view expected;  // after the target
  };
  const auto cases = std::to_array<Case>({
      // 16 KiB in one second; 48 blocks to go at 16 a second.
      {{16, 64, 16384, milliseconds(1000)},
       " [#####...............] 16/64 blocks  16.0 KiB/s  0:03 left"},
      {{64, 64, 65535, milliseconds(4000)},
       " [####################] 64/64 blocks  16.0 KiB/s  0:00 left"},
      // 1 of 64 in 2 s: 126 s to go, rounded up.
      {{1, 64, 1024, milliseconds(2000)},
       " [....................] 1/64 blocks  0.5 KiB/s  2:06 left"},
      {{3, 7, 3072, milliseconds(1500)},
       " [########............] 3/7 blocks  2.0 KiB/s  0:02 left"},
      // Nothing to go by yet.
      {{0, 64, 0, milliseconds(0)}, " [....................] 0/64 blocks  -- KiB/s  --:-- left"},
      {{0, 64, 0, milliseconds(500)}, " [....................] 0/64 blocks  -- KiB/s  --:-- left"},
      {{1, 64, 1024, milliseconds(0)}, " [....................] 1/64 blocks  -- KiB/s  --:-- left"},
  });
  for (const Case& c : cases) {
    EXPECT_EQ(progressLine(kTarget, c.progress), std::string(kTarget) + std::string(c.expected));
  }
}

TEST(RedrawPacerTest, LetsThroughAtMostTenDrawsASecond) {
  RedrawPacer pacer;
  const Clock::time_point start{};
  EXPECT_TRUE(pacer.shouldDraw(start));
  EXPECT_FALSE(pacer.shouldDraw(start + milliseconds(1)));
  EXPECT_FALSE(pacer.shouldDraw(start + milliseconds(99)));
  EXPECT_TRUE(pacer.shouldDraw(start + milliseconds(100)));
  // The interval counts from the last draw let through, not from the last ask.
  EXPECT_FALSE(pacer.shouldDraw(start + milliseconds(199)));
  EXPECT_TRUE(pacer.shouldDraw(start + milliseconds(200)));
  EXPECT_TRUE(pacer.shouldDraw(start + milliseconds(5000)));
  EXPECT_FALSE(pacer.shouldDraw(start + milliseconds(5050)));
}

TEST(RedrawPacerTest, AThousandUpdatesInOneSecondDrawTenTimes) {
  RedrawPacer pacer;
  int draws = 0;
  for (int ms = 0; ms < 1000; ++ms) {
    draws += pacer.shouldDraw(Clock::time_point{} + milliseconds(ms)) ? 1 : 0;
  }
  EXPECT_EQ(draws, 10);
}

// What an upload feeds the report, with the time of a fake clock.
struct Event {
  enum class Kind { kStart, kUpdate, kFinish };
  Kind kind;
  char target;  // 'a' or 'b'
  std::size_t blocksDone;
  std::size_t blocksTotal;
  long long ms;  // since the first event
  std::string_view result = {};
};

Event started(char target, std::size_t total, long long ms) {
  return {Event::Kind::kStart, target, 0, total, ms};
}
Event block(char target, std::size_t done, std::size_t total, long long ms) {
  return {Event::Kind::kUpdate, target, done, total, ms};
}
Event finished(char target, std::size_t done, std::size_t total, std::string_view result) {
  return {Event::Kind::kFinish, target, done, total, 0, result};
}

std::string reported(ProgressStyle style, const std::vector<Event>& events) {
  std::ostringstream out;
  ProgressReport report(out, style);
  const auto targetOf = [](char name) {
    return name == 'a' ? ProgressTarget{"00-0a-b5-00-00-01", "10.77.0.10"}
                       : ProgressTarget{"00-0a-b5-00-00-02", "10.77.0.11"};
  };
  for (const Event& e : events) {
    const Progress progress{e.blocksDone, e.blocksTotal, e.blocksDone * 1024, milliseconds(e.ms)};
    const Clock::time_point now = Clock::time_point{} + milliseconds(e.ms);
    switch (e.kind) {
      case Event::Kind::kStart:
        report.start(targetOf(e.target), e.blocksTotal, now);
        break;
      case Event::Kind::kUpdate:
        report.update(targetOf(e.target), progress, now);
        break;
      case Event::Kind::kFinish:
        report.finish(targetOf(e.target), progress, e.result);
        break;
    }
  }
  return out.str();
}

// `count` blocks of `total`, one every `everyMs`, from block `from` on.
std::vector<Event> blocks(char target, std::size_t from, std::size_t count, std::size_t total,
                          long long everyMs) {
  std::vector<Event> events;
  for (std::size_t done = from; done < from + count; ++done) {
    events.push_back(block(target, done, total, static_cast<long long>(done) * everyMs));
  }
  return events;
}

std::vector<Event> upload(char target, std::size_t total, long long everyMs,
                          std::string_view result = "done") {
  std::vector<Event> events{started(target, total, 0)};
  const std::vector<Event> each = blocks(target, 1, total, total, everyMs);
  events.insert(events.end(), each.begin(), each.end());
  events.push_back(finished(target, total, total, result));
  return events;
}

TEST(ProgressReportTest, LinesAtTheQuartersAtLeastEveryFiveSecondsNeverTwoInOne) {
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::string expected;
  };
  const std::string a = "00-0a-b5-00-00-01: ";
  const std::string b = "00-0a-b5-00-00-02: ";
  const auto cases = std::to_array<Case>({
      // The quarters come within a second of the start line: none is told.
      {"a fast upload", upload('a', 8, 100), a + "loading 8 blocks\n" + a + "8/8 blocks, done\n"},
      {"a block a second", upload('a', 8, 1000),
       a + "loading 8 blocks\n" + a + "2/8 blocks, 25 %\n" + a + "4/8 blocks, 50 %\n" + a +
           "6/8 blocks, 75 %\n" + a + "8/8 blocks, done\n"},
      // Between the quarters, a line after 5 s without one.
      {"a long upload", upload('a', 40, 1000),
       a + "loading 40 blocks\n" + a + "5/40 blocks, 12 %\n" + a + "10/40 blocks, 25 %\n" + a +
           "15/40 blocks, 37 %\n" + a + "20/40 blocks, 50 %\n" + a + "25/40 blocks, 62 %\n" + a +
           "30/40 blocks, 75 %\n" + a + "35/40 blocks, 87 %\n" + a + "40/40 blocks, done\n"},
      // The quarter passed at 0.5 s is told at the first block after 1 s.
      {"a quarter passed too soon",
       {started('a', 8, 0), block('a', 1, 8, 250), block('a', 2, 8, 500), block('a', 3, 8, 900),
        block('a', 4, 8, 1100), block('a', 5, 8, 1200), finished('a', 5, 8, "failed: 8002")},
       a + "loading 8 blocks\n" + a + "4/8 blocks, 50 %\n" + a + "5/8 blocks, failed: 8002\n"},
      // A try again starts the quarters over.
      {"a retry",
       {started('a', 4, 0), block('a', 1, 4, 2000), block('a', 2, 4, 4000),
        finished('a', 2, 4, "failed: no reply, trying again"), started('a', 4, 4100),
        block('a', 1, 4, 5200), finished('a', 1, 4, "failed: no reply")},
       a + "loading 4 blocks\n" + a + "1/4 blocks, 25 %\n" + a + "2/4 blocks, 50 %\n" + a +
           "2/4 blocks, failed: no reply, trying again\n" + a + "loading 4 blocks\n" + a +
           "1/4 blocks, 25 %\n" + a + "1/4 blocks, failed: no reply\n"},
      // Two targets at once: each is paced by its own lines, so that b's
      // line at 1.6 s comes 0.6 s after a's.
      {"two targets interleaved",
       {started('a', 4, 0), started('b', 4, 500), block('a', 1, 4, 1000), block('b', 1, 4, 1200),
        block('a', 2, 4, 1300), block('b', 2, 4, 1600), finished('a', 4, 4, "done"),
        block('b', 3, 4, 2700), finished('b', 4, 4, "done")},
       a + "loading 4 blocks\n" + b + "loading 4 blocks\n" + a + "1/4 blocks, 25 %\n" + b +
           "2/4 blocks, 50 %\n" + a + "4/4 blocks, done\n" + b + "3/4 blocks, 75 %\n" + b +
           "4/4 blocks, done\n"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reported(ProgressStyle::kLines, c.events), c.expected);
  }
}

TEST(ProgressReportTest, JsonObjectsAtTheMomentsOfTheLines) {
  const std::vector<Event> events{
      started('a', 4, 0),     block('a', 1, 4, 1000),
      block('a', 2, 4, 1500), finished('a', 2, 4, "failed: no reply, trying again"),
      started('b', 3, 1600),  started('a', 4, 1700),
      block('a', 4, 4, 3000), finished('a', 4, 4, "done")};
  const std::string a = R"({"type":"progress","mac":"00-0a-b5-00-00-01","address":"10.77.0.10",)"
                        R"("operation":"load",)";
  const std::string unknown = R"(,"bytes_per_second":null,"seconds_left":null})";
  EXPECT_EQ(reported(ProgressStyle::kJson, events),
            a + R"("attempt":1,"blocks_done":0,"blocks_total":4,"percent":0)" + unknown + "\n" +
                // 1 KiB in a second; 3 blocks to go at one a second
                a +
                R"("attempt":1,"blocks_done":1,"blocks_total":4,"percent":25,)"
                R"("bytes_per_second":1024,"seconds_left":3})"
                "\n" +
                // its end, with no time told: no rate, and blocks left
                a + R"("attempt":1,"blocks_done":2,"blocks_total":4,"percent":50)" + unknown +
                "\n" +
                R"({"type":"progress","mac":"00-0a-b5-00-00-02","address":"10.77.0.11",)"
                R"("operation":"load","attempt":1,"blocks_done":0,"blocks_total":3,"percent":0)" +
                unknown + "\n" + a + R"("attempt":2,"blocks_done":0,"blocks_total":4,"percent":0)" +
                unknown + "\n" +
                // every block done: nothing left
                a +
                R"("attempt":2,"blocks_done":4,"blocks_total":4,"percent":100,)"
                R"("bytes_per_second":null,"seconds_left":0})"
                "\n");
}

TEST(ProgressReportTest, NoneWritesNothing) {
  EXPECT_EQ(reported(ProgressStyle::kNone, upload('a', 40, 1000)), "");
}

TEST(ProgressReportTest, AutoIsTheBarAtATerminalAndLinesElsewhere) {
  EXPECT_EQ(resolvedStyle(ProgressStyle::kAuto, true), ProgressStyle::kBar);
  EXPECT_EQ(resolvedStyle(ProgressStyle::kAuto, false), ProgressStyle::kLines);
  // Asked for by name, a style holds wherever the stream goes.
  EXPECT_EQ(resolvedStyle(ProgressStyle::kBar, false), ProgressStyle::kBar);
  EXPECT_EQ(resolvedStyle(ProgressStyle::kLines, true), ProgressStyle::kLines);
  EXPECT_EQ(resolvedStyle(ProgressStyle::kJson, true), ProgressStyle::kJson);
}

TEST(ProgressReportTest, TheBarRedrawsInPlaceAtThePacersRate) {
  std::ostringstream out;
  ProgressReport report(out, ProgressStyle::kBar);
  const ProgressTarget target{std::string(kTarget), "10.77.0.10"};
  const Clock::time_point start{};
  report.start(target, 64, start);
  report.update(target, {1, 64, 1024, milliseconds(9000)}, start + milliseconds(50));  // too soon
  report.update(target, {1, 64, 1024, milliseconds(10000)}, start + milliseconds(100));
  report.update(target, {2, 64, 2048, milliseconds(10100)}, start + milliseconds(200));
  report.finish(target, {2, 64, 2048, milliseconds(10200)}, "failed: 8002");
  const std::string bar = std::string(kTarget) + " [....................] ";
  EXPECT_EQ(out.str(), "\r" + bar + "0/64 blocks  -- KiB/s  --:-- left" +  //
                           "\r" + bar + "1/64 blocks  0.1 KiB/s  10:30 left" +
                           // one character shorter: one blank covers the last of the old
                           "\r" + bar + "2/64 blocks  0.2 KiB/s  5:14 left " + "\r" + bar +
                           "2/64 blocks  0.2 KiB/s  5:17 left  failed: 8002\n");
}

TEST(ProgressReportTest, TheBarOfTargetsUploadingAtOnceIsTheirSum) {
  const std::string a = "00-0a-b5-00-00-01 [";
  const std::string b = "00-0a-b5-00-00-02 [";
  EXPECT_EQ(
      reported(ProgressStyle::kBar, {started('a', 4, 0), started('b', 4, 0), block('a', 2, 4, 1000),
                                     finished('a', 4, 4, "done"), block('b', 1, 4, 3000)}),
      "\r" + a + "....................] 0/4 blocks  -- KiB/s  --:-- left" +
          // b's start in the same tenth of a second draws nothing; six
          // characters shorter than the line it covers
          "\r2 receivers [#####...............] 2/8 blocks  2.0 KiB/s  0:03 left      " +
          // a target's end keeps a line of its own
          "\r" + a + "####################] 4/4 blocks  -- KiB/s  --:-- left  done\n" + "\r" + b +
          "#####...............] 1/4 blocks  0.3 KiB/s  0:09 left");
}

// What the terminal shows of a bar's output: each redraw is what follows a
// carriage return; a line end ends a line that stays.
std::vector<std::string> redraws(const std::string& output) {
  std::vector<std::string> drawn;
  for (std::size_t from = 0; from < output.size();) {
    const std::size_t next = output.find_first_of("\r\n", from + 1);
    drawn.push_back(output.substr(from, next - from));
    from = next;
  }
  return drawn;
}

TEST(ProgressReportTest, TheBarRedrawsAtMostTenTimesASecondStartsAmongThem) {
  std::ostringstream out;
  ProgressReport report(out, ProgressStyle::kBar);
  std::vector<ProgressTarget> targets;
  targets.reserve(20);
  for (int i = 0; i < 20; ++i) {
    targets.push_back({"00-0a-b5-00-00-" + std::to_string(10 + i), "10.77.0." + std::to_string(i)});
  }
  const Clock::time_point start{};
  // Twenty targets start in the same millisecond, then each answers a block
  // every 10 ms for a second.
  for (const ProgressTarget& target : targets) {
    report.start(target, 100, start);
  }
  for (std::size_t done = 1; done <= 100; ++done) {
    const auto now = start + milliseconds(10 * done);
    for (const ProgressTarget& target : targets) {
      report.update(target, {done, 100, done * 1024, milliseconds(10 * done)}, now);
    }
  }
  const std::vector<std::string> drawn = redraws(out.str());
  // One at the start, then one every 100 ms up to 1000 ms.
  EXPECT_EQ(drawn.size(), 11U) << out.str();
  EXPECT_EQ(out.str().find('\n'), std::string::npos);
}

TEST(ProgressReportTest, TheBarStaysShortOfTheTerminalsLastColumnAsItIsResized) {
  std::ostringstream out;
  std::size_t columns = 40;
  ProgressReport report(out, ProgressStyle::kBar, [&columns] { return columns; });
  const ProgressTarget target{std::string(kTarget), "10.77.0.10"};
  const Clock::time_point start{};
  report.start(target, 64, start);
  report.update(target, {16, 64, 16384, milliseconds(1000)}, start + milliseconds(1000));
  columns = 20;  // the window made narrower
  report.update(target, {32, 64, 32768, milliseconds(2000)}, start + milliseconds(2000));
  columns = 0;  // no longer told: no limit
  report.update(target, {48, 64, 49152, milliseconds(3000)}, start + milliseconds(3000));
  columns = 30;
  report.interject(out, "a line between\n");
  report.finish(target, {64, 64, 65535, milliseconds(4000)}, "done");
  const std::string head = std::string(kTarget) + " [";  // 19 characters
  EXPECT_EQ(out.str(),
            // 39 characters, the bar's end, then 19 over the first 19 of them
            "\r" + head + std::string(20, '.') + "\r" + head + "#####" + std::string(15, '.') +
                "\r" + head + "\r" + head +
                "###############.....] 48/64 blocks  16.0 KiB/s  0:01 left" +
                // the wipe, as wide as the terminal now allows
                "\r" + std::string(29, ' ') + "\ra line between\n" +
                // the line that stays is written whole
                "\r" + head + "####################] 64/64 blocks  16.0 KiB/s  0:00 left  done\n");
}

}  // namespace
}  // namespace ktu::fleet

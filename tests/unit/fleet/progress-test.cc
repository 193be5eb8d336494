// The progress line and its pacing, with the time passed in.
#include "fleet/progress.h"

#include <gtest/gtest.h>

#include <array>

#include <sstream>
#include <string>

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

TEST(ProgressDisplayTest, OffATerminalWritesALineAtStartAndAtEndOnly) {
  std::ostringstream out;
  ProgressDisplay display(out, false, std::string(kTarget));
  const Clock::time_point start{};
  display.start(3, start);
  display.update({1, 3, 1024, milliseconds(10)}, start + milliseconds(200));
  display.update({2, 3, 2048, milliseconds(20)}, start + milliseconds(400));
  display.finish({3, 3, 2500, milliseconds(30)}, "done");
  EXPECT_EQ(out.str(),
            "00-0a-b5-00-00-01: loading 3 blocks\n"
            "00-0a-b5-00-00-01: 3/3 blocks, done\n");
}

TEST(ProgressDisplayTest, AtATerminalRedrawsInPlaceAtThePacersRate) {
  std::ostringstream out;
  ProgressDisplay display(out, true, std::string(kTarget));
  const Clock::time_point start{};
  display.start(64, start);
  display.update({1, 64, 1024, milliseconds(9000)}, start + milliseconds(50));  // too soon
  display.update({1, 64, 1024, milliseconds(10000)}, start + milliseconds(100));
  display.update({2, 64, 2048, milliseconds(10100)}, start + milliseconds(200));
  display.finish({2, 64, 2048, milliseconds(10200)}, "failed: 8002");
  const std::string bar = std::string(kTarget) + " [....................] ";
  EXPECT_EQ(out.str(), "\r" + bar + "0/64 blocks  -- KiB/s  --:-- left" +  //
                           "\r" + bar + "1/64 blocks  0.1 KiB/s  10:30 left" +
                           // one character shorter: one blank covers the last of the old
                           "\r" + bar + "2/64 blocks  0.2 KiB/s  5:14 left " + "\r" + bar +
                           "2/64 blocks  0.2 KiB/s  5:17 left  failed: 8002\n");
}

}  // namespace
}  // namespace ktu::fleet

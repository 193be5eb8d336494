// The exit statuses and the rules that decide them, against the tables of
// the issues (written out here, not taken from the code).
#include "fleet/outcome.h"

#include <gtest/gtest.h>

#include <array>

#include <cstdint>
#include <vector>

namespace ktu::fleet {
namespace {

TEST(ExitStatusTest, NumbersAreTheDocumentedOnes) {
  EXPECT_EQ(exitCode(ExitStatus::kSuccess), 0);
  EXPECT_EQ(exitCode(ExitStatus::kTargetFailed), 1);
  EXPECT_EQ(exitCode(ExitStatus::kUsage), 2);
  EXPECT_EQ(exitCode(ExitStatus::kNotHeard), 3);
  EXPECT_EQ(exitCode(ExitStatus::kRefused), 4);
  EXPECT_EQ(exitCode(ExitStatus::kNoEndpoint), 5);
}

struct EndsCase {
  std::vector<TargetEnd> ends;
  int expected;
};

TEST(ExitStatusTest, ZeroOnlyWhenEveryTargetSucceeded) {
  using enum TargetEnd;
  const auto cases = std::to_array<EndsCase>({
      {{kSucceeded}, 0},
      {{kSucceeded, kSucceeded, kSucceeded}, 0},
      {{kFailed}, 1},
      {{kSucceeded, kFailed, kSucceeded}, 1},
      {{kNotHeard}, 3},
      {{kRefused}, 4},
      {{kUnreachable}, 5},
      // A target never reached is not hidden behind another's failure.
      {{kFailed, kNotHeard}, 3},
      {{kNotHeard, kFailed}, 3},
      {{kSucceeded, kRefused, kNotHeard, kFailed}, 4},
      {{kUnreachable, kRefused}, 5},
  });
  for (const EndsCase& c : cases) {
    EXPECT_EQ(exitCode(exitStatusFor(c.ends)), c.expected) << ::testing::PrintToString(c.ends);
  }
}

TEST(ExitStatusTest, ListSucceedsWhenAnyReceiverWasHeard) {
  EXPECT_EQ(exitCode(listExitStatus(0)), 3);
  EXPECT_EQ(exitCode(listExitStatus(1)), 0);
  EXPECT_EQ(exitCode(listExitStatus(200)), 0);
}

struct ReplyCase {
  Command command;
  std::uint16_t code;
  bool succeeds;
};

TEST(ReplySucceedsTest, FollowsEachCommandsTable) {
  const auto cases = std::to_array<ReplyCase>({
      {Command::kErase, 8008, true},
      {Command::kErase, 8015, false},
      {Command::kErase, 8000, false},
      {Command::kErase, 0, false},
      {Command::kEraseConfig, 8015, true},
      {Command::kEraseConfig, 8008, false},
      {Command::kEraseConfig, 9999, false},
      {Command::kRun, 8009, false},
      {Command::kRun, 8010, true},
      {Command::kRun, 8008, true},
      {Command::kRun, 0, true},
      {Command::kMac, 8007, false},
      {Command::kMac, 8011, false},
      {Command::kMac, 8010, true},
      {Command::kMac, 8008, true},
  });
  for (const ReplyCase& c : cases) {
    EXPECT_EQ(replySucceeds(c.command, c.code), c.succeeds)
        << commandWord(c.command) << " " << c.code;
  }
}

struct UploadCase {
  std::vector<std::uint16_t> codes;
  std::size_t blocks;
  bool succeeds;
};

TEST(UploadSucceedsTest, NeedsEveryReplyAcceptedAndTheLastTheConfirmation) {
  const auto cases = std::to_array<UploadCase>({
      {{8001}, 1, true},
      {{8000, 8000, 8001}, 3, true},
      {{8000, 8001, 8001}, 3, true},   // an early 8001 is still an accepted block
      {{8000, 8000, 8000}, 3, false},  // the receiver never confirmed
      {{8000}, 1, false},
      {{8000, 8002}, 3, false},        // refused, and stopped early
      {{8000, 8001}, 3, false},        // stopped early on a time-out
      {{8000, 8003, 8001}, 3, false},  // a failure code in between
      {{8000, 9999, 8001}, 3, false},  // an unknown code in between
      {{}, 0, false},
  });
  for (const UploadCase& c : cases) {
    EXPECT_EQ(uploadSucceeds(c.codes, c.blocks), c.succeeds) << ::testing::PrintToString(c.codes);
  }
}

TEST(ConfirmationTest, AsksAtATerminalAndRefusesElsewhereWithoutYes) {
  using enum Confirmation;
  for (const Command command :
       {Command::kErase, Command::kEraseConfig, Command::kIp, Command::kMac}) {
    SCOPED_TRACE(commandWord(command));
    EXPECT_EQ(confirmationFor(command, false, false, true), kAsk);
    EXPECT_EQ(confirmationFor(command, false, false, false), kRefuse);
    EXPECT_EQ(confirmationFor(command, false, true, false), kNotNeeded);
    EXPECT_EQ(confirmationFor(command, false, true, true), kNotNeeded);
    EXPECT_EQ(confirmationFor(command, true, false, false), kNotNeeded);  // nothing is sent
  }
  for (const Command command : {Command::kList, Command::kStatus, Command::kLoad, Command::kRun}) {
    SCOPED_TRACE(commandWord(command));
    EXPECT_EQ(confirmationFor(command, false, false, false), kNotNeeded);
  }
}

TEST(ConfirmationTest, OnlyYGoesOn) {
  for (const char* answer : {"y", "yes", "Y", "YES", "Yes", "y\n", "  yes \r\n"}) {
    EXPECT_TRUE(isYes(answer)) << "'" << answer << "'";
  }
  for (const char* answer : {"", "\n", "n", "no", "yess", "ye", "yes please", "y y", "1", "ok"}) {
    EXPECT_FALSE(isYes(answer)) << "'" << answer << "'";
  }
}

}  // namespace
}  // namespace ktu::fleet

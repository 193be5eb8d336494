// The exit statuses and the rules that decide them, against the tables of
// the issues (written out here, not taken from the code).
#include "fleet/outcome.h"

#include <gtest/gtest.h>

#include <array>

#include <cstdint>
#include <vector>

namespace ktu::fleet {
namespace {

// Holds the rules for exit statuses and confirmations to literal tables. Statuses are compared as
// plain numbers, since scripts see those and not the enum names. The rules are called directly
// with target results, counts and flags, so no network or terminal is needed.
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

// With mixed results the order of the targets does not matter, and in these rows the highest
// number wins: succeeded, refused, not heard and failed together give 4, and an unreachable target
// beside a refused one gives 5.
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

// The three flags are, in order, a dry run, --yes given, and a terminal to ask at. Either of the
// first two makes the question needless; the terminal only decides between asking and refusing.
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

// Case and surrounding blanks are ignored, but the whole rest must be "y" or "yes": "  yes \r\n"
// passes, while "ye" and "yes please" do not. An empty answer counts as no.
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

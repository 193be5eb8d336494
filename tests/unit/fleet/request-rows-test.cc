// Every request of the engine's table reaches ktu-fleet's command line
// (ktu's shell checks its own at compile time).
#include "fleet/request-rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fleet/command-line.h"

namespace ktu::fleet {
namespace {

TEST(FleetRequestsTest, EveryRequestHasACommandOnTheCommandLine) {
  for (const RequestRow& row : kRequestTable) {
    const std::string word(commandWord(commandRowOf(row.request).command));
    SCOPED_TRACE(word);
    const ParsedCommandLine parsed =
        parseCommandLine(std::vector<std::string>{word, "--help"}, "1");
    ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::kShow);
    EXPECT_NE(parsed.text.find("\nUsage: ktu-fleet " + word + " "), std::string::npos)
        << parsed.text;
  }
}

}  // namespace
}  // namespace ktu::fleet

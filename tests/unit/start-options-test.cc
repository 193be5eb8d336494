// The four words that make ktu print a line and end, and that everything
// else starts a session as before.
#include "shell/start-options.h"

#include "console/manual-pages.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace ktu {
namespace {

TEST(StartOptions, VersionAndHelpAloneAreShown) {
  const std::string help =
      "Usage: ktu\n"
      "       ktu --version | -V\n"
      "       ktu --help | -h\n"
      "Without options, ktu waits for a Q41 receiver's status report on UDP port 6482,\n"
      "selects the first receiver heard and reads commands (type help at the prompt).\n"
      "  -V, --version  Show the version, and open no port\n"
      "  -h, --help     Show this text, and open no port\n"
      "See " +
      manualPage("ktu") + "; " + manualPage("ktu-fleet") +
      " for many receivers and scripts; and the README.\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;
  };
  const auto kCases = std::to_array<Case>({
      {{"--version"}, "ktu 7.3\n"},
      {{"-V"}, "ktu 7.3\n"},
      {{"--help"}, help},
      {{"-h"}, help},
  });
  for (const auto& each : kCases) {
    EXPECT_EQ(startOptionText(each.arguments, "7.3"), each.shown) << each.arguments.front();
  }
}

// Where man reads the page, its name; on Windows the HTML page installed
// beside the program, named by its full path.
TEST(StartOptions, HelpNamesThePlatformsManualPages) {
  for (const std::string program : {"ktu", "ktu-fleet"}) {
    const std::string page = manualPage(program);
    const std::string installed = "\\doc\\" + program + ".html";
    EXPECT_TRUE(page == program + "(1)" ||
                (page.size() > installed.size() + 2 && page[1] == ':' && page.ends_with(installed)))
        << page;
  }
}

TEST(StartOptions, AnythingElseStartsASession) {
  const std::vector<std::vector<std::string>> kCases = {
      {},
      {"--version", "--help"},
      {"-V", "-V"},
      {"-v"},
      {"--Version"},
      {"-hV"},
      {"--help="},
      {"help"},
      {""},
      {"status"},
  };
  for (const auto& arguments : kCases) {
    EXPECT_EQ(startOptionText(arguments, "7.3"), std::nullopt)
        << (arguments.empty() ? "(none)" : arguments.front());
  }
}

}  // namespace
}  // namespace ktu

// ktu-fleet run whole, up to the point where it would touch the network:
// what it checks first, in which order, and where its texts go.
#include "fleet/program.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "scripted-endpoint.h"
#include "temp-folder.h"

namespace ktu::fleet {
namespace {

// Runs the whole program in memory and checks its exit status, its two output streams and its log
// file. Each run clears the captured text and sets the endpoint to time out, so one test can run
// several commands in turn. Several tests give only part of a valid setup, so the message that
// comes out shows which check ran first.
class ProgramTest : public TempFolderTest {
 protected:
  // Whatever reaches the network hears nothing.
  // `outputFails`: standard output takes nothing, as a full disk or a
  // closed pipe.
  int run(const std::vector<std::string>& arguments, bool outputFails = false) {
    out_.str("");
    // clear() sets the stream's state rather than only resetting it: with badbit every later
    // insertion fails, and with goodbit a failure from an earlier run is forgotten.
    out_.clear(outputFails ? std::ios::badbit : std::ios::goodbit);
    err_.str("");
    endpoint_.reset();
    endpoint_.script(test::timeOut());
    FleetContext context{in_,   out_,  err_,    endpoint_, nullptr, nullptr,
                         false, false, nullptr, nullptr,   nullptr};
    return runFleet(arguments, "9.8", context);
  }
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

 private:
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
  test::ScriptedEndpoint endpoint_;
};

// Follows the image's path in the expected text, hence the leading colon. The digest is that of
// the three bytes "abc", so tests using it must write exactly those, with no line end.
constexpr const char* kAbcPlan =
    ": 3 bytes, 1 block of 1024, SHA-256 "
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n";

TEST_F(ProgramTest, VersionAndHelpGoToStandardOutput) {
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(out(), "ktu-fleet 9.8\n");
  EXPECT_EQ(err(), "");
  EXPECT_EQ(run({"load", "--help"}), 0);
  EXPECT_NE(out().find("Usage: ktu-fleet load IMAGE"), std::string::npos);
  EXPECT_EQ(err(), "");
}

// Output that was not written is a failure: a script reading it would
// otherwise take nothing for the answer.
TEST_F(ProgramTest, StandardOutputThatTakesNothingIsAFailure) {
  for (const auto& arguments :
       std::to_array<std::vector<std::string>>({{"--version"}, {"load", "--help"}})) {
    SCOPED_TRACE(arguments.front());
    EXPECT_EQ(run(arguments, true), 1);
    EXPECT_NE(err().find("ktu-fleet: standard output could not be written\n"), std::string::npos)
        << err();
  }
}

TEST_F(ProgramTest, AUsageErrorIsOneLineOnStandardError) {
  EXPECT_EQ(run({"load", "fw.bin", "--all", "--retries", "9"}), 2);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(err(),
            "ktu-fleet: --retries: '9' is not a number from 0 to 5; see 'ktu-fleet load --help'\n");
}

TEST_F(ProgramTest, ABadImageStopsWithTwo) {
  const std::string path = write("fw.txt", "abc");
  EXPECT_EQ(run({"load", path, "--all"}), 2);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(err(), "ktu-fleet: the image " + path + " has no \".bin\" in its name\n");
}

// Both the log's folder and the image are missing, so either could be complained of; the single
// line naming the log proves the order.
TEST_F(ProgramTest, ALogThatCannotBeOpenedStopsWithTwoBeforeTheImageIsRead) {
  const std::string log = path("missing/fleet.log");
  EXPECT_EQ(run({"load", path("missing.bin"), "--all", "--log", log}), 2);
  // rfind from position 0 asks whether the text starts this way; the system's own reason, which
  // varies, follows the colon.
  EXPECT_EQ(err().rfind("ktu-fleet: cannot open the log " + log + " for appending: ", 0), 0U)
      << err();
  EXPECT_EQ(err().find('\n'), err().size() - 1);
}

TEST_F(ProgramTest, TheLogIsOpenedAndLeftAsItWas) {
  const std::string log = write("fleet.log", "{\"earlier\":true}\n");
  // The exit status is left unchecked, as the endpoint hears nothing; what counts is that opening
  // the log did not cut off its earlier text.
  run({"run", "--all", "--log", log});
  EXPECT_EQ(read("fleet.log"), "{\"earlier\":true}\n");
  run({"erase", "--all", "--yes", "--log", path("new.log")});
  EXPECT_EQ(read("new.log"), "");  // made, and empty
}

TEST_F(ProgramTest, LoadShowsThePlanBeforeAnythingIsSent) {
  const std::string image = write("abc.bin", "abc");
  run({"load", image, "--all", "--dry-run"});
  EXPECT_EQ(out(), image + kAbcPlan);
}

// Standard output must begin with a JSON object so that a script can parse it from the first line.
// The receiver is never heard, yet it still gets its result object.
TEST_F(ProgramTest, WithJsonThePlanGoesToStandardError) {
  const std::string image = write("abc.bin", "abc");
  run({"load", image, "--mac", "00-0a-b5-00-00-01", "--json"});
  EXPECT_EQ(out().rfind("{\"type\":\"result\",\"mac\":\"00-0a-b5-00-00-01\",", 0), 0U) << out();
  EXPECT_EQ(err().rfind(image + kAbcPlan, 0), 0U) << err();
}

}  // namespace
}  // namespace ktu::fleet

// Stop requests: one stop that arrives twice, and a user who insists.
#include "fleet/stop-request.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <vector>

namespace ktu::fleet {
namespace {

using std::chrono::milliseconds;

// Feeds StopRequests a first kTerminate and then a table row's later arrivals, and checks which
// request is kept and whether the later ones count as a repeat. Times are passed in as offsets
// from a made-up start, so the test never has to wait.
struct Arrival {
  milliseconds after;  // since the first request
  StopRequest request;
};

struct StopCase {
  const char* what;
  std::vector<Arrival> later;  // after a first SIGTERM
  bool repeated;
};

TEST(StopRequestsTest, RequestsWithinASecondOfTheFirstAreThatOne) {
  const StopRequests::Clock::time_point start{std::chrono::hours(5)};
  const auto cases = std::to_array<StopCase>({
      {"one request", {}, false},
      {"timeout: the command, then its group", {{milliseconds(0), StopRequest::kTerminate}}, false},
      {"two Ctrl-C 20 ms apart",
       {{milliseconds(20), StopRequest::kInterrupt}, {milliseconds(40), StopRequest::kInterrupt}},
       false},
      {"just within the second", {{milliseconds(999), StopRequest::kTerminate}}, false},
      {"a second later", {{milliseconds(1000), StopRequest::kInterrupt}}, true},
      {"twice at once, then again later",
       {{milliseconds(5), StopRequest::kTerminate}, {milliseconds(3000), StopRequest::kTerminate}},
       true},
  });
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    StopRequests requests;
    EXPECT_EQ(requests.first(), StopRequest::kNone);
    EXPECT_TRUE(requests.note(StopRequest::kTerminate, start));
    for (const Arrival& arrival : c.later) {
      // Only the first call returns true, even when a later one counts as a repeat.
      EXPECT_FALSE(requests.note(arrival.request, start + arrival.after));
    }
    // The first sets the status, whatever followed.
    EXPECT_EQ(requests.first(), StopRequest::kTerminate);
    // 128 plus 15, the number of SIGTERM.
    EXPECT_EQ(exitCodeOf(requests.first()), 143);
    // The distance is taken from the first request: 999 ms later still belongs to it, 1000 ms
    // later does not.
    EXPECT_EQ(requests.repeated(), c.repeated);
  }
}

}  // namespace
}  // namespace ktu::fleet

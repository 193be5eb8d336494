// --timeout bounds the whole wait for a reply, however many other
// datagrams come meanwhile.
#include "site/reply-deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "receiver/protocol.h"
#include "scripted-endpoint.h"

namespace ktu {
namespace {

TEST(ReplyDeadlineEndpoint, AWaitAfterASendGetsWhatIsLeftOfTheTimeOutAndThenNothing) {
  test::ScriptedEndpoint inner;
  inner.script({test::afterSend(), test::datagram("10.77.0.10", PORT_STATUS, {1}),
                test::datagram("10.77.0.10", PORT_STATUS, {2})});
  ReplyDeadlineEndpoint endpoint(inner);
  ASSERT_EQ(endpoint.open(TOOL_PORT, 60), 0);
  Datagram request;
  request.peerAddress = {10, 77, 0, 10};
  request.peerPort = PORT_RUN;
  request.length = 2;
  endpoint.send(request, {});

  Datagram received;
  EXPECT_EQ(endpoint.receive(received), 1);  // within the time-out: passed on
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(endpoint.receive(received), wsa::kTimedOut);  // past it: at once
  EXPECT_EQ(received.length, -1);
  EXPECT_EQ(inner.unused(), "datagram of 1 bytes from 10.77.0.10:6483\n");

  // A time-out set anew, as listening does before each receive, is the
  // inner endpoint's alone until the next send.
  EXPECT_EQ(endpoint.setReceiveTimeout(5), 0);
  EXPECT_EQ(endpoint.receive(received), 1);
  EXPECT_EQ(inner.unused(), "");
}

}  // namespace
}  // namespace ktu

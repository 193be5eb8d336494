// --trace over the scripted endpoint: which receives write a line.
#include "fleet/tracing-endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/datagram.h"
#include "scripted-endpoint.h"

namespace ktu::fleet {
namespace {

using test::datagram;
using test::timeOut;

// A reader that polls the shared socket waits for no reply: its time-outs
// are idle, while an exchange's time-out is one it waited out.
TEST(TracingEndpointTest, WritesATimeOutOnlyOfAReceiveThatWaitedForAReply) {
  test::ScriptedEndpoint scripted;
  std::vector<std::string> lines;
  TracingEndpoint tracing(scripted, [&lines](std::string_view line) { lines.emplace_back(line); });
  ASSERT_EQ(tracing.open(6482, 50), 0);
  scripted.script({timeOut(), datagram("10.77.0.10", 6483, {0x01, 0x02}), timeOut(), timeOut()});
  Datagram record;

  EXPECT_EQ(tracing.poll(record), 10060);
  EXPECT_TRUE(lines.empty());

  EXPECT_EQ(tracing.poll(record), 2);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find(" rx 10.77.0.10:6483 > 127.0.0.1:6482 len=2 0102\n"), std::string::npos)
      << lines[0];

  EXPECT_EQ(tracing.poll(record), 10060);
  EXPECT_EQ(tracing.receive(record), 10060);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_NE(lines[1].find(" rx error 10060\n"), std::string::npos) << lines[1];
  EXPECT_EQ(scripted.unused(), "");
}

}  // namespace
}  // namespace ktu::fleet

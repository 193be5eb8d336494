/*
 * Publishes events to an EventHub and checks what each open stream can take. Every stream has a
 * queue of its own, bounded by the number given to the hub, so one that is not read is dropped
 * without touching the others.
 */
#include "page/event-hub.h"

#include <gtest/gtest.h>

#include <string>

namespace ktu::page {
namespace {

TEST(EventHubTest, EveryStreamGetsEachEventInOrder) {
  EventHub hub(4);
  int wakes = 0;
  const auto first = hub.open([&] { ++wakes; });
  const auto second = hub.open([&] { ++wakes; });
  hub.publish("receiver", "{\"a\":1}\n");
  hub.publish("summary", "{\"b\":2}");
  const std::vector<std::string> expected{"event: receiver\ndata: {\"a\":1}\n\n",
                                          "event: summary\ndata: {\"b\":2}\n\n"};
  EXPECT_EQ(first->take(), expected);
  EXPECT_EQ(second->take(), expected);
  EXPECT_TRUE(first->take().empty());
  // Two events for two streams make four calls; taking events wakes nobody.
  EXPECT_EQ(wakes, 4);
}

TEST(EventHubTest, AStreamThatFallsBehindIsDroppedAndTheOthersGoOn) {
  EventHub hub(2);
  const auto reader = hub.open([] {});
  const auto sleeper = hub.open([] {});
  for (int i = 0; i < 5; ++i) {
    hub.publish("progress", "{\"n\":" + std::to_string(i) + "}");
    EXPECT_EQ(reader->take().size(), 1U);
  }
  EXPECT_TRUE(sleeper->dropped());
  // Being dropped also discards what was still queued.
  EXPECT_TRUE(sleeper->take().empty());
  EXPECT_FALSE(reader->dropped());
}

TEST(EventHubTest, AClosedStreamGetsNoMore) {
  EventHub hub(2);
  const auto stream = hub.open([] {});
  hub.close(stream);
  hub.publish("receiver", "{}");
  EXPECT_TRUE(stream->take().empty());
  EXPECT_EQ(hub.streams(), 0U);
}

TEST(EventHubTest, AReceiversTextCannotEndItsEvent) {
  // A line end inside the data would end the event early, and the rest
  // would read as fields of the stream's own.
  EXPECT_EQ(serverSentEvent("receiver", "{\"v\":\"a\"}\r\n\nevent: x\n"),
            "event: receiver\ndata: {\"v\":\"a\"}event: x\n\n");
}

}  // namespace
}  // namespace ktu::page

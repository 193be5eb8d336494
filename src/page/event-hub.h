// The events that go to every open event stream, each stream with a
// bounded queue of its own: a browser that reads slowly, or not at all,
// is dropped, and never holds up the listening or a campaign that
// publishes.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ktu::page {

inline constexpr std::size_t kMostQueuedEvents = 256;

class EventStream {
 public:
  // `wake` is called, from the publisher's thread, after an event was
  // queued or the stream was dropped; it must not block.
  EventStream(std::size_t mostQueued, std::function<void()> wake)
      : mostQueued_(mostQueued), wake_(std::move(wake)) {}

  // What is queued, taken out; empty when nothing is.
  std::vector<std::string> take();
  // Whether the stream fell behind and is to be closed.
  [[nodiscard]] bool dropped() const;

  // The hub's side.
  void offer(const std::string& event);
  void drop();

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> queued_;
  bool dropped_ = false;
  std::size_t mostQueued_;
  std::function<void()> wake_;
};

class EventHub {
 public:
  explicit EventHub(std::size_t mostQueued = kMostQueuedEvents) : mostQueued_(mostQueued) {}

  std::shared_ptr<EventStream> open(std::function<void()> wake);
  void close(const std::shared_ptr<EventStream>& stream);

  // `type`: the object's "type"; `json`: the object, one line. Queued for
  // every stream as one Server-Sent Event.
  void publish(const std::string& type, const std::string& json);

  // A comment line, to every stream: a stream whose client vanished
  // without closing is found when its writes stop being taken.
  void ping();

  [[nodiscard]] std::size_t streams() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EventStream>> streams_;
  std::size_t mostQueued_;
};

// One Server-Sent Event: "event: TYPE\ndata: JSON\n\n", the JSON's line
// ends removed.
std::string serverSentEvent(const std::string& type, const std::string& json);

}  // namespace ktu::page

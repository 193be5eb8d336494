/*
 * Hands each published event to all open streams, whatever threads publish and read. EventHub
 * holds the list of streams and EventStream its own queue, each behind its own mutex. publish and
 * ping copy the list, then offer the event to each stream, whose wake tells the reader to call
 * take.
 */
#include "page/event-hub.h"

#include <algorithm>

namespace ktu::page {

std::vector<std::string> EventStream::take() {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> events(std::make_move_iterator(queued_.begin()),
                                  std::make_move_iterator(queued_.end()));
  queued_.clear();
  return events;
}

bool EventStream::dropped() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

void EventStream::offer(const std::string& event) {
  {
    const std::lock_guard lock(mutex_);
    if (dropped_) {
      return;
    }
    // With a limit of 256, the 257th event waiting drops the stream. Later offers return above
    // without a wake.
    if (queued_.size() >= mostQueued_) {
      // Fallen behind: what it missed cannot be told, so it ends; the page
      // opens a new stream and reads the table afresh.
      dropped_ = true;
      queued_.clear();
    } else {
      queued_.push_back(event);
    }
  }
  // Called after the lock is released, so that a wake may itself call take or dropped.
  wake_();
}

void EventStream::drop() {
  {
    const std::lock_guard lock(mutex_);
    dropped_ = true;
    queued_.clear();
  }
  wake_();
}

std::shared_ptr<EventStream> EventHub::open(std::function<void()> wake) {
  auto stream = std::make_shared<EventStream>(mostQueued_, std::move(wake));
  const std::lock_guard lock(mutex_);
  streams_.push_back(stream);
  return stream;
}

void EventHub::close(const std::shared_ptr<EventStream>& stream) {
  const std::lock_guard lock(mutex_);
  // Closing a stream that is no longer listed does nothing, so a second close is harmless.
  std::erase(streams_, stream);
}

void EventHub::publish(const std::string& type, const std::string& json) {
  const std::string event = serverSentEvent(type, json);
  std::vector<std::shared_ptr<EventStream>> streams;
  {
    const std::lock_guard lock(mutex_);
    // The copies keep the streams alive, and no wake runs under the hub's lock. A stream closed
    // meanwhile may still be offered this event.
    streams = streams_;
  }
  for (const auto& stream : streams) {
    stream->offer(event);
  }
}

void EventHub::ping() {
  std::vector<std::shared_ptr<EventStream>> streams;
  {
    const std::lock_guard lock(mutex_);
    streams = streams_;
  }
  for (const auto& stream : streams) {
    stream->offer(": ping\n\n");
  }
}

std::size_t EventHub::streams() const {
  const std::lock_guard lock(mutex_);
  return streams_.size();
}

std::string serverSentEvent(const std::string& type, const std::string& json) {
  std::string data = json;
  // A line end would cut the data field short, and an empty line would end the event.
  std::erase(data, '\n');
  std::erase(data, '\r');
  return "event: " + type + "\ndata: " + data + "\n\n";
}

}  // namespace ktu::page

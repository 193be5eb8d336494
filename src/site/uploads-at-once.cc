/*
 * Runs each target's job on its own thread and passes its ending back through a queue. A target
 * counted in by start() gives up its place when its blocks are done, then queues its ending;
 * awaitChange() takes the queued endings and joins their threads. One mutex guards the counts,
 * queue and thread map.
 */
#include "site/uploads-at-once.h"

#include <utility>

namespace ktu {

UploadThreads::~UploadThreads() {
  std::map<std::size_t, std::thread> threads;
  {
    const std::scoped_lock lock(mutex_);
    threads.swap(threads_);
  }
  // Joined with the mutex free: a job still running needs it to finish.
  for (auto& [index, thread] : threads) {
    thread.join();
  }
}

void UploadThreads::start(std::size_t index, UploadJob job) {
  const std::scoped_lock lock(mutex_);
  ++uploading_;
  ++working_;
  // The lock is held until the map has the thread, so a job that ends at once still finds its
  // entry there in awaitChange(). An index still in the map must not be reused: assigning over a
  // joinable thread terminates the program.
  threads_[index] = std::thread([this, index, job = std::move(job)] {
    // Its place is given up once its blocks are done, and at the latest
    // when its work ends.
    bool held = true;
    const auto giveUp = [this, &held] {
      if (std::exchange(held, false)) {
        uploadEnded();
      }
    };
    Ended ended{index, job(giveUp)};
    // Must come before the lock below, as uploadEnded() takes the same non-recursive mutex.
    giveUp();
    const std::scoped_lock endLock(mutex_);
    ended_.push_back(std::move(ended));
    changed_.notify_all();
  });
}

std::size_t UploadThreads::uploading() const {
  const std::scoped_lock lock(mutex_);
  return uploading_;
}

std::size_t UploadThreads::working() const {
  const std::scoped_lock lock(mutex_);
  return working_;
}

std::vector<UploadsAtOnce::Ended> UploadThreads::awaitChange(std::chrono::milliseconds wait) {
  std::vector<Ended> ended;
  std::vector<std::thread> finished;
  {
    std::unique_lock lock(mutex_);
    const std::size_t uploadingBefore = uploading_;
    // Endings already queued return at once, but a place given up before this call does not wake
    // it.
    changed_.wait_for(lock, wait, [&] { return !ended_.empty() || uploading_ != uploadingBefore; });
    ended.swap(ended_);
    working_ -= ended.size();
    for (const Ended& end : ended) {
      const auto found = threads_.find(end.index);
      finished.push_back(std::move(found->second));
      threads_.erase(found);
    }
  }
  // Each has handed its end over: all that is left of it is to return.
  for (std::thread& thread : finished) {
    thread.join();
  }
  return ended;
}

void UploadThreads::uploadEnded() {
  const std::scoped_lock lock(mutex_);
  --uploading_;
  changed_.notify_all();
}

}  // namespace ktu

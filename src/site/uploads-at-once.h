// The uploads of a campaign's targets at once, behind one small interface:
// the campaign starts each target's work, counts the places held, and
// takes the ends as they come, on its own thread. UploadThreads gives each
// target a thread of its own; an event loop that steps every upload over
// the one socket fits behind the same interface.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "site/campaign-events.h"

namespace ktu {

// One target's whole work, from its turn to its proof. It calls `uploaded`
// once its blocks are done: the wait for its proof holds no place.
using UploadJob = std::function<TargetEnding(const std::function<void()>& uploaded)>;

class UploadsAtOnce {
 public:
  struct Ended {
    std::size_t index = 0;  // as start() was given it
    TargetEnding ending;
  };

  UploadsAtOnce() = default;
  virtual ~UploadsAtOnce() = default;
  UploadsAtOnce(const UploadsAtOnce&) = delete;
  UploadsAtOnce& operator=(const UploadsAtOnce&) = delete;

  virtual void start(std::size_t index, UploadJob job) = 0;
  // Targets started whose upload has not ended yet: those that hold a place.
  [[nodiscard]] virtual std::size_t uploading() const = 0;
  // Targets started whose end has not been taken yet.
  [[nodiscard]] virtual std::size_t working() const = 0;
  // Waits until an upload or a target's work ends, or `wait` passes, and
  // returns the targets ended since the last call.
  virtual std::vector<Ended> awaitChange(std::chrono::milliseconds wait) = 0;
};

class UploadThreads final : public UploadsAtOnce {
 public:
  UploadThreads() = default;
  // Waits for every target still worked.
  ~UploadThreads() override;
  UploadThreads(const UploadThreads&) = delete;
  UploadThreads& operator=(const UploadThreads&) = delete;

  void start(std::size_t index, UploadJob job) override;
  [[nodiscard]] std::size_t uploading() const override;
  [[nodiscard]] std::size_t working() const override;
  std::vector<Ended> awaitChange(std::chrono::milliseconds wait) override;

 private:
  void uploadEnded();

  mutable std::mutex mutex_;  // all below
  std::condition_variable changed_;
  std::size_t uploading_ = 0;
  std::size_t working_ = 0;
  std::vector<Ended> ended_;
  std::map<std::size_t, std::thread> threads_;  // by index; joined when their end is taken
};

}  // namespace ktu

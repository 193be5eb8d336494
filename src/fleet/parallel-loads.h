// load --parallel N: the uploads of several targets side by side, all from
// the one port. A demultiplexer reads the socket on a thread of its own
// and hands each target's replies to that target's conversation; the
// socket's side shows every status report to the run's watch as it reads.
// Each target is worked on a thread of its own, as it would be alone: its
// turn checked by the reports since listening, its upload, then its own
// report as the proof. The run starts the targets and takes their ends;
// nothing here writes but the progress and the lines given to `say`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fleet/command-line.h"
#include "fleet/image.h"
#include "fleet/operations.h"
#include "fleet/progress.h"
#include "link/conversations.h"
#include "link/endpoint.h"
#include "site/report-watch.h"
#include "site/sightings.h"
#include "site/subnets.h"

namespace ktu::fleet {

// All of it the caller's, alive until the ParallelLoads is gone.
struct ParallelSetup {
  // Open on the tool's port; what it receives reaches `reports` too.
  Endpoint& shared;
  ReportWatch& reports;
  const Settings& settings;
  const Sightings& heard;
  std::vector<Subnet> subnets;
  std::span<const std::uint8_t> image;
  const UploadPlan& plan;
  ProgressReport& progress;
  std::ostream& err;
  // Called from every target's thread; none: never.
  std::function<bool()> stopRequested;
  // A line for standard error, its line end included, from any thread.
  std::function<void(const std::string& line)> say;
};

class ParallelLoads {
 public:
  explicit ParallelLoads(ParallelSetup setup);
  // Waits for every target still worked, then stops reading the socket.
  ~ParallelLoads();
  ParallelLoads(const ParallelLoads&) = delete;
  ParallelLoads& operator=(const ParallelLoads&) = delete;

  // Starts reading the shared endpoint; 0 or the error.
  std::int32_t open();

  // How a target's work ended: its result, or why it was not worked at its
  // turn (then nothing was sent to it).
  struct Ended {
    std::size_t index = 0;  // as start() was given it
    std::variant<TargetResult, Refusal> end;
  };

  // Works on `target` on a thread of its own; its loadSessions are drawn
  // from `seed`. REQUIRES: open() succeeded.
  void start(std::size_t index, const Sighting& target, std::uint32_t seed);
  // Targets started whose upload has not ended yet: those that hold one of
  // the N places. A target awaiting its proof holds none.
  [[nodiscard]] std::size_t uploading() const;
  // Targets started whose end has not been taken yet.
  [[nodiscard]] std::size_t working() const;
  // Waits until an upload or a target's work ends, or `wait` passes, and
  // returns the targets ended since the last call.
  std::vector<Ended> awaitChange(std::chrono::milliseconds wait);
  // Every upload stops at its next block, and none is tried again.
  void abandon() { abandoned_ = true; }

 private:
  std::variant<TargetResult, Refusal> workOn(const Sighting& heard, std::uint32_t seed);
  void uploadEnded();
  [[nodiscard]] bool stopping() const;

  ParallelSetup setup_;
  Demultiplexer demultiplexer_;
  std::atomic<bool> abandoned_ = false;
  mutable std::mutex mutex_;  // all below
  std::condition_variable changed_;
  std::size_t uploading_ = 0;
  std::size_t working_ = 0;
  std::vector<Ended> ended_;
  std::map<std::size_t, std::thread> threads_;  // by index; joined when their end is taken
};

// What the run does for each target of a load in parallel, on the run's
// own thread; the targets are 0 to count - 1, started in that order.
struct ParallelTurns {
  std::size_t count = 0;
  std::size_t width = 1;  // uploads at once
  // The target as heard, when it is worked; null: it is not (refused,
  // current, a dry run), and then reportUnworked tells its end.
  std::function<const Sighting*(std::size_t index)> worked;
  // Each returns false when no further target is to start: the log could
  // not be written.
  std::function<bool(std::size_t index)> reportUnworked;
  std::function<bool(std::size_t index)> logStart;
  std::function<bool(std::size_t index, TargetResult& result)> report;
  // The end of a target refused at its turn.
  std::function<TargetResult(std::size_t index, const Refusal& refusal)> refused;
  // A stop asked, or output that takes no more: then every upload stops
  // at its next block.
  std::function<bool()> stopping;
  std::function<void(const std::string& line)> say;  // for standard error
  std::function<std::uint32_t()> seed;               // of each target's loadSessions
};

// Up to `width` uploads at once; a target whose blocks went unanswered
// meanwhile is loaded again alone after the others, once, in the targets'
// order. Returns the targets that may hold part of the image.
std::vector<MacAddress> loadInParallel(ParallelLoads& loads, const ParallelTurns& turns);

}  // namespace ktu::fleet

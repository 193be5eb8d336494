// A request from outside that the work stop, and the status the program
// then ends with.
#pragma once

#include <atomic>
#include <chrono>

namespace ktu::fleet {

// kInterrupt: SIGINT, or Ctrl-C on Windows. kTerminate: SIGTERM, or on
// Windows Ctrl-Break and the closing of the console.
enum class StopRequest { kNone, kInterrupt, kTerminate };

// 130 and 143: 128 and the number of SIGINT or SIGTERM, as a shell reports
// a program that either ended, so that scripts read both ends alike.
constexpr int exitCodeOf(StopRequest request) {
  return request == StopRequest::kInterrupt ? 130 : 143;
}

// The stop requests of one run, as the signal layer notes them. Requests
// within a second of the first are that one request: `timeout` signals
// the command and then its process group, and a Ctrl-C reaches every
// program of a pipeline, so one stop often arrives twice. A request after
// that second is the user insisting: it is noted as repeated, and it too
// ends the work only between whole records (SIGKILL ends it at once).
// Lock-free, for a signal's thread or a console handler to note into.
class StopRequests {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kOneRequest{1};

  // Notes `request`, heard at `now`. Returns true for the first.
  bool note(StopRequest request, Clock::time_point now) {
    const Clock::rep at = now.time_since_epoch().count();
    StopRequest none = StopRequest::kNone;
    if (first_.compare_exchange_strong(none, request)) {
      firstAt_.store(at);
      noted_.store(true);
      return true;
    }
    // The first is being noted on another thread this instant: it is the
    // same stop.
    if (noted_.load() && Clock::duration(at - firstAt_.load()) >=
                             std::chrono::duration_cast<Clock::duration>(kOneRequest)) {
      repeated_.store(true);
    }
    return false;
  }

  // The first request, which sets the exit status; kNone before any.
  [[nodiscard]] StopRequest first() const { return first_.load(); }
  // Whether a request came a second or more after the first.
  [[nodiscard]] bool repeated() const { return repeated_.load(); }

 private:
  std::atomic<StopRequest> first_{StopRequest::kNone};
  std::atomic<Clock::rep> firstAt_{0};
  std::atomic<bool> noted_{false};
  std::atomic<bool> repeated_{false};
};

}  // namespace ktu::fleet

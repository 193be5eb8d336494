// load's progress on standard error: at a terminal, one line per target
// redrawn at most ten times a second; elsewhere a line at the target's
// start and one at its end. Rendering and pacing are pure, so that the
// tests need neither a terminal nor a clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace ktu::fleet {

struct Progress {
  std::size_t blocksSent = 0;
  std::size_t blocksTotal = 0;
  std::size_t bytesSent = 0;
  std::chrono::milliseconds elapsed{0};
};

// "00-0a-b5-01-02-03 [#####...............] 16/64 blocks  21.3 KiB/s  0:02 left":
// the rate and the time left read "--" until a block has been sent and
// time has passed.
std::string progressLine(std::string_view target, const Progress& progress);

// Lets a redraw through when at least `interval` has passed since the last
// one it let through; the first always passes.
class RedrawPacer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RedrawPacer(Clock::duration interval = std::chrono::milliseconds(100))
      : interval_(interval) {}
  bool shouldDraw(Clock::time_point now);

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> last_;
};

// One target's progress display on `out` (which the caller owns and keeps
// alive). At a terminal the line is redrawn in place, each drawing padded
// over the one before, as often as the pacer lets it; finish() always
// draws the final state. Elsewhere start() and finish() write one line
// each and update() writes nothing.
class ProgressDisplay {
 public:
  ProgressDisplay(std::ostream& out, bool terminal, std::string target);
  void start(std::size_t blocksTotal, RedrawPacer::Clock::time_point now);
  void update(const Progress& progress, RedrawPacer::Clock::time_point now);
  // `result`: "done", "failed: 8002", ...
  void finish(const Progress& progress, std::string_view result);

 private:
  void draw(const std::string& line);
  std::ostream& out_;
  bool terminal_;
  std::string target_;
  RedrawPacer pacer_;
  std::size_t drawnWidth_ = 0;
};

}  // namespace ktu::fleet

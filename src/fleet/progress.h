// load's progress, fed by each target's blocks done and the time, and
// written in the style asked for: a bar redrawn in place at a terminal,
// lines a log keeps, JSON objects among the JSON Lines, or nothing. Every
// line and object names its target, so that the progress of targets
// uploaded at once can be told apart. Rendering and pacing are pure, so
// that the tests need neither a terminal nor a clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace ktu::fleet {

// --progress. kAuto is resolved before any is shown: see resolvedStyle.
enum class ProgressStyle { kAuto, kBar, kLines, kJson, kNone };

// The bar at a terminal, lines elsewhere.
ProgressStyle resolvedStyle(ProgressStyle asked, bool terminal);

struct Progress {
  std::size_t blocksSent = 0;
  std::size_t blocksTotal = 0;
  std::size_t bytesSent = 0;
  std::chrono::milliseconds elapsed{0};
};

// Whose progress: the MAC and the address as the records write them.
struct ProgressTarget {
  std::string mac;
  std::string address;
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

// The progress of every target of one run, on `out` (which the caller owns
// and keeps alive). Each attempt at a target is a start(), its blocks'
// update()s and a finish().
// - bar: one line redrawn in place, at most ten times a second, the starts
//   of targets among those times; finish() draws the final state and ends
//   the line. While several targets upload at once, the line is their sum:
//   "3 receivers [###...] 96/192 blocks ...". A line redrawn in place stays
//   short of the terminal's last column, where a terminal would wrap it and
//   each redraw would add a line; the line a target ends with is written
//   whole, as it stays.
// - lines: "MAC: loading N blocks" at the start, "MAC: D/N blocks, P %"
//   when the target passes 25, 50 and 75 % of its blocks or 5 s have gone
//   by without a line, but never within 1 s of its last line, and
//   "MAC: D/N blocks, RESULT" at the end.
// - json: {"type": "progress", ...} objects at the same moments as the
//   lines, the first with 0 blocks done and the last with the blocks done;
//   each with bytes_per_second and seconds_left, null while unknown.
// Safe to feed from several threads: each line is written whole.
class ProgressReport {
 public:
  using Clock = RedrawPacer::Clock;
  // The terminal's width in columns, asked at each redraw, as a window may
  // be resized; 0 when it is not known.
  using Columns = std::function<std::size_t()>;
  // `columns` null: no limit.
  ProgressReport(std::ostream& out, ProgressStyle style, Columns columns = {});

  void start(const ProgressTarget& target, std::size_t blocksTotal, Clock::time_point now);
  void update(const ProgressTarget& target, const Progress& progress, Clock::time_point now);
  // `result`: "done", "failed: 8002", ...
  void finish(const ProgressTarget& target, const Progress& progress, std::string_view result);
  // Writes `text` whole on `out`, which may be the progress's own stream,
  // between two of its lines: a bar half drawn is wiped first, and drawn
  // again at its next update. Whatever else the run writes while targets
  // upload at once goes through here.
  void interject(std::ostream& out, std::string_view text);

 private:
  struct TargetState {
    int attempt = 0;
    std::size_t quartersPassed = 0;  // of the blocks, as far as the last line told
    Clock::time_point lastLine;
    bool uploading = false;  // from start() to finish()
    Progress latest;         // the bar's
  };
  // `line` in place of the one drawn; cut to the terminal's width unless
  // `whole`.
  void draw(const std::string& line, bool whole = false);
  [[nodiscard]] std::size_t widestLine() const;  // npos: no limit
  // The bar of `target`, or of every target uploading when there are several.
  void drawBar(const std::string& target);
  void write(const ProgressTarget& target, const TargetState& state, const Progress& progress,
             std::string_view result);

  std::mutex mutex_;
  std::ostream& out_;
  ProgressStyle style_;
  Columns columns_;
  std::map<std::string, TargetState> targets_;  // by MAC
  RedrawPacer pacer_;
  std::size_t drawnWidth_ = 0;
};

// One target's view of the run's report, as one upload feeds it; a null
// report shows nothing.
class ProgressDisplay {
 public:
  ProgressDisplay(ProgressReport* report, ProgressTarget target)
      : report_(report), target_(std::move(target)) {}
  void start(std::size_t blocksTotal, ProgressReport::Clock::time_point now);
  void update(const Progress& progress, ProgressReport::Clock::time_point now);
  void finish(const Progress& progress, std::string_view result);

 private:
  ProgressReport* report_;
  ProgressTarget target_;
};

}  // namespace ktu::fleet

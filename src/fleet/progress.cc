#include "fleet/progress.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace ktu::fleet {
namespace {

constexpr std::size_t kBarWidth = 20;
// Off a terminal: never two lines of a target within this, and never
// longer than this other without one while its blocks are answered.
constexpr std::chrono::seconds kShortestGap{1};
constexpr std::chrono::seconds kLongestQuiet{5};

std::string minutesAndSeconds(long long seconds) {
  std::array<char, 32> text{};
  const int length =
      std::snprintf(text.data(), text.size(), "%lld:%02lld", seconds / 60, seconds % 60);
  return {text.data(), static_cast<std::size_t>(length)};
}

}  // namespace

std::string progressLine(std::string_view target, const Progress& progress) {
  const std::size_t total = progress.blocksTotal;
  const std::size_t sent = std::min(progress.blocksSent, total);
  const std::size_t filled = total == 0 ? 0 : sent * kBarWidth / total;
  std::string line(target);
  line += " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
  line += std::to_string(sent) + "/" + std::to_string(total) + " blocks  ";
  const auto ms = progress.elapsed.count();
  if (sent == 0 || ms <= 0) {
    return line + "-- KiB/s  --:-- left";
  }
  std::array<char, 32> rate{};
  const double kibPerSecond =
      static_cast<double>(progress.bytesSent) / 1024.0 / (static_cast<double>(ms) / 1000.0);
  const int length = std::snprintf(rate.data(), rate.size(), "%.1f", kibPerSecond);
  line += std::string(rate.data(), static_cast<std::size_t>(length)) + " KiB/s  ";
  // The blocks still to go at the pace so far, rounded up to a second.
  const auto leftMs = static_cast<long long>(total - sent) * ms / static_cast<long long>(sent);
  return line + minutesAndSeconds((leftMs + 999) / 1000) + " left";
}

bool RedrawPacer::shouldDraw(Clock::time_point now) {
  if (last_ && now - *last_ < interval_) {
    return false;
  }
  last_ = now;
  return true;
}

ProgressStyle resolvedStyle(ProgressStyle asked, bool terminal) {
  if (asked != ProgressStyle::kAuto) {
    return asked;
  }
  return terminal ? ProgressStyle::kBar : ProgressStyle::kLines;
}

ProgressReport::ProgressReport(std::ostream& out, ProgressStyle style, Columns columns)
    : out_(out), style_(style), columns_(std::move(columns)) {}

void ProgressReport::start(const ProgressTarget& target, std::size_t blocksTotal,
                           Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  TargetState& state = targets_[target.mac];
  ++state.attempt;
  state.quartersPassed = 0;
  state.lastLine = now;
  const Progress none{0, blocksTotal, 0, std::chrono::milliseconds(0)};
  state.uploading = true;
  state.latest = none;
  switch (style_) {
    case ProgressStyle::kBar:
      // Many targets start at once with --parallel: one redraw for them all.
      if (pacer_.shouldDraw(now)) {
        drawBar(target.mac);
      }
      break;
    case ProgressStyle::kLines:
      out_ << target.mac << ": loading " << blocksTotal << (blocksTotal == 1 ? " block" : " blocks")
           << "\n"
           << std::flush;
      break;
    case ProgressStyle::kJson:
      write(target, state, none, {});
      break;
    case ProgressStyle::kAuto:
    case ProgressStyle::kNone:
      break;
  }
}

void ProgressReport::update(const ProgressTarget& target, const Progress& progress,
                            Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  if (style_ == ProgressStyle::kBar) {
    targets_[target.mac].latest = progress;
    if (pacer_.shouldDraw(now)) {
      drawBar(target.mac);
    }
    return;
  }
  if (style_ != ProgressStyle::kLines && style_ != ProgressStyle::kJson) {
    return;
  }
  // The last block's line is the one that finish() writes.
  if (progress.blocksSent >= progress.blocksTotal) {
    return;
  }
  TargetState& state = targets_[target.mac];
  const std::size_t quarters = progress.blocksSent * 4 / progress.blocksTotal;
  const auto sinceLast = now - state.lastLine;
  const bool due = quarters > state.quartersPassed || sinceLast >= kLongestQuiet;
  if (!due || sinceLast < kShortestGap) {
    return;  // a quarter passed within the gap is told once the gap is over
  }
  state.quartersPassed = quarters;
  state.lastLine = now;
  write(target, state, progress, {});
}

void ProgressReport::finish(const ProgressTarget& target, const Progress& progress,
                            std::string_view result) {
  const std::lock_guard lock(mutex_);
  TargetState& state = targets_[target.mac];
  state.uploading = false;
  switch (style_) {
    case ProgressStyle::kBar:
      draw(progressLine(target.mac, progress) + "  " + std::string(result), true);
      out_ << "\n" << std::flush;
      drawnWidth_ = 0;
      break;
    case ProgressStyle::kLines:
    case ProgressStyle::kJson:
      write(target, state, progress, result);
      break;
    case ProgressStyle::kAuto:
    case ProgressStyle::kNone:
      break;
  }
}

void ProgressReport::write(const ProgressTarget& target, const TargetState& state,
                           const Progress& progress, std::string_view result) {
  const std::size_t total = progress.blocksTotal;
  const std::size_t done = std::min(progress.blocksSent, total);
  const std::size_t percent = total == 0 ? 0 : done * 100 / total;
  if (style_ == ProgressStyle::kJson) {
    nlohmann::ordered_json object;
    object["type"] = "progress";
    object["mac"] = target.mac;
    object["address"] = target.address;
    object["operation"] = "load";
    object["attempt"] = state.attempt;
    object["blocks_done"] = done;
    object["blocks_total"] = total;
    object["percent"] = percent;
    // The bar's rate and time left, as numbers: null until a block has been
    // sent and time has passed; no time left once every block is done.
    const auto ms = progress.elapsed.count();
    const bool paced = done > 0 && ms > 0;
    object["bytes_per_second"] =
        paced ? nlohmann::ordered_json(static_cast<std::uint64_t>(progress.bytesSent) * 1000U /
                                       static_cast<std::uint64_t>(ms))
              : nlohmann::ordered_json(nullptr);
    if (done == total && total > 0) {
      object["seconds_left"] = 0;
    } else if (paced) {
      const auto leftMs = static_cast<long long>(total - done) * ms / static_cast<long long>(done);
      object["seconds_left"] = (leftMs + 999) / 1000;
    } else {
      object["seconds_left"] = nullptr;
    }
    out_ << object.dump() << "\n" << std::flush;
    return;
  }
  out_ << target.mac << ": " << done << "/" << total << " blocks, ";
  if (result.empty()) {
    out_ << percent << " %";
  } else {
    out_ << result;
  }
  out_ << "\n" << std::flush;
}

void ProgressReport::interject(std::ostream& out, std::string_view text) {
  const std::lock_guard lock(mutex_);
  if (style_ == ProgressStyle::kBar && drawnWidth_ > 0) {
    out_ << '\r' << std::string(std::min(drawnWidth_, widestLine()), ' ') << '\r' << std::flush;
    drawnWidth_ = 0;
  }
  out << text << std::flush;
}

void ProgressReport::drawBar(const std::string& target) {
  std::size_t uploading = 0;
  Progress sum;
  for (const auto& [mac, state] : targets_) {
    if (state.uploading) {
      ++uploading;
      sum.blocksSent += state.latest.blocksSent;
      sum.blocksTotal += state.latest.blocksTotal;
      sum.bytesSent += state.latest.bytesSent;
      // They upload side by side: the rate is over the longest of them.
      sum.elapsed = std::max(sum.elapsed, state.latest.elapsed);
    }
  }
  if (uploading <= 1) {
    draw(progressLine(target, targets_[target].latest));
  } else {
    draw(progressLine(std::to_string(uploading) + " receivers", sum));
  }
}

std::size_t ProgressReport::widestLine() const {
  // A line that reaches the last column would take the cursor to the next
  // line on some terminals; one column short of it stays in place on all.
  const std::size_t columns = columns_ ? columns_() : 0;
  return columns == 0 ? std::string::npos : std::max<std::size_t>(columns, 2) - 1;
}

void ProgressReport::draw(const std::string& line, bool whole) {
  const std::size_t widest = widestLine();
  const std::string_view shown = std::string_view(line).substr(0, whole ? line.size() : widest);
  // A carriage return, then the new line padded over what is left of the
  // old, as far as the terminal is wide now.
  out_ << '\r' << shown;
  const std::size_t covered = std::min(drawnWidth_, widest);
  if (shown.size() < covered) {
    out_ << std::string(covered - shown.size(), ' ');
  }
  out_ << std::flush;
  drawnWidth_ = shown.size();
}

void ProgressDisplay::start(std::size_t blocksTotal, ProgressReport::Clock::time_point now) {
  if (report_ != nullptr) {
    report_->start(target_, blocksTotal, now);
  }
}

void ProgressDisplay::update(const Progress& progress, ProgressReport::Clock::time_point now) {
  if (report_ != nullptr) {
    report_->update(target_, progress, now);
  }
}

void ProgressDisplay::finish(const Progress& progress, std::string_view result) {
  if (report_ != nullptr) {
    report_->finish(target_, progress, result);
  }
}

}  // namespace ktu::fleet

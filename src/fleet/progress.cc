#include "fleet/progress.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace ktu::fleet {
namespace {

constexpr std::size_t kBarWidth = 20;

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

ProgressDisplay::ProgressDisplay(std::ostream& out, bool terminal, std::string target)
    : out_(out), terminal_(terminal), target_(std::move(target)) {}

void ProgressDisplay::start(std::size_t blocksTotal, RedrawPacer::Clock::time_point now) {
  if (!terminal_) {
    out_ << target_ << ": loading " << blocksTotal << (blocksTotal == 1 ? " block" : " blocks")
         << "\n"
         << std::flush;
    return;
  }
  static_cast<void>(pacer_.shouldDraw(now));
  draw(progressLine(target_, Progress{0, blocksTotal, 0, std::chrono::milliseconds(0)}));
}

void ProgressDisplay::update(const Progress& progress, RedrawPacer::Clock::time_point now) {
  if (terminal_ && pacer_.shouldDraw(now)) {
    draw(progressLine(target_, progress));
  }
}

void ProgressDisplay::finish(const Progress& progress, std::string_view result) {
  if (!terminal_) {
    out_ << target_ << ": " << progress.blocksSent << "/" << progress.blocksTotal << " blocks, "
         << result << "\n"
         << std::flush;
    return;
  }
  draw(progressLine(target_, progress) + "  " + std::string(result));
  out_ << "\n" << std::flush;
  drawnWidth_ = 0;
}

void ProgressDisplay::draw(const std::string& line) {
  // A carriage return, then the new line padded over what is left of the old.
  out_ << '\r' << line;
  if (line.size() < drawnWidth_) {
    out_ << std::string(drawnWidth_ - line.size(), ' ');
  }
  out_ << std::flush;
  drawnWidth_ = line.size();
}

}  // namespace ktu::fleet

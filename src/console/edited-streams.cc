#include "console/edited-streams.h"

#include <cstddef>
#include <string_view>
#include <utility>

#include "console/console.h"

namespace ktu {
namespace {

// Far longer than any prompt of the tool, shorter than a terminal line.
constexpr std::size_t kLongestPrompt = 64;

}  // namespace

EditedStreams::EditedStreams(LineEditor& editor, std::ostream& screen)
    : screen_(screen.rdbuf()), lines_(editor, screen_), in_(&lines_), out_(&screen_) {}

std::string EditedStreams::Screen::currentLine() const {
  return tooLong_ ? std::string() : currentLine_;
}

void EditedStreams::Screen::remember(const char* text, std::size_t count) {
  const std::string_view written(text, count);
  const std::size_t lineEnd = written.rfind('\n');
  if (lineEnd != std::string_view::npos) {
    currentLine_.clear();
    tooLong_ = false;
  }
  const std::string_view rest =
      lineEnd == std::string_view::npos ? written : written.substr(lineEnd + 1);
  if (tooLong_ || currentLine_.size() + rest.size() > kLongestPrompt) {
    currentLine_.clear();
    tooLong_ = true;
    return;
  }
  currentLine_.append(rest);
}

EditedStreams::Screen::int_type EditedStreams::Screen::overflow(int_type byte) {
  if (traits_type::eq_int_type(byte, traits_type::eof())) {
    return traits_type::not_eof(byte);
  }
  const char c = traits_type::to_char_type(byte);
  remember(&c, 1);
  return target_->sputc(c);
}

std::streamsize EditedStreams::Screen::xsputn(const char* text, std::streamsize count) {
  if (count > 0) {
    remember(text, static_cast<std::size_t>(count));
  }
  return target_->sputn(text, count);
}

int EditedStreams::Screen::sync() {
  return target_->pubsync();
}

EditedStreams::Lines::int_type EditedStreams::Lines::underflow() {
  // Whatever the console wrote must be on the screen before the editor
  // draws over its line.
  screen_.pubsync();
  auto line = editor_.readLine(screen_.currentLine());
  if (!line || line->empty()) {
    return traits_type::eof();
  }
  // After a blank line the input still waits where it did, so the editor
  // shows the same prompt again; after any other, the cursor is at the
  // start of a line that nothing has been written to.
  if (!isAllWhiteSpace(*line)) {
    screen_.lineEnded();
  }
  line_ = std::move(*line);
  setg(line_.data(), line_.data(), line_.data() + line_.size());
  return traits_type::to_int_type(line_.front());
}

}  // namespace ktu

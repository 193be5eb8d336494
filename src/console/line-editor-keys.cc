#include "console/line-editor-keys.h"

#include <algorithm>

#include "console/console.h"

namespace ktu {
namespace {

bool continuesCharacter(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

// How many characters the screen shows for `text`: one a UTF-8 sequence.
std::size_t widthOf(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char byte) { return !continuesCharacter(byte); }));
}

bool isAllWhiteSpaceText(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return isWhiteSpace(static_cast<unsigned char>(c)); });
}

}  // namespace

void LineHistory::remember(std::string_view line) {
  if (isAllWhiteSpaceText(line) || (!lines_.empty() && lines_.back() == line)) {
    return;
  }
  lines_.emplace_back(line);
  if (lines_.size() > capacity_) {
    lines_.pop_front();
  }
}

EditedLine::EditedLine(std::string_view prompt, const LineHistory& history,
                       const Completer& completer)
    : prompt_(prompt), history_(history), completer_(completer), entry_(history.size()) {
  redraw();
}

EditedLine::State EditedLine::press(const KeyPress& key) {
  switch (key.key) {
    case EditKey::kCharacter:
      insert(key.text);
      break;
    case EditKey::kEnter:
      output_ += "\r\n";
      return State::kEntered;
    case EditKey::kBackspace:
      if (cursor_ > 0) {
        const std::size_t end = cursor_;
        stepLeft();
        text_.erase(cursor_, end - cursor_);
      }
      break;
    case EditKey::kEndOfInput:
      if (text_.empty()) {
        output_ += "\r\n";
        return State::kEnded;
      }
      [[fallthrough]];
    case EditKey::kDelete:
      if (cursor_ < text_.size()) {
        const std::size_t start = cursor_;
        stepRight();
        text_.erase(start, cursor_ - start);
        cursor_ = start;
      }
      break;
    case EditKey::kLeft:
      stepLeft();
      break;
    case EditKey::kRight:
      stepRight();
      break;
    case EditKey::kHome:
      cursor_ = 0;
      break;
    case EditKey::kEnd:
      cursor_ = text_.size();
      break;
    case EditKey::kUp:
      if (entry_ > 0) {
        recall(entry_ - 1);
      }
      break;
    case EditKey::kDown:
      if (entry_ < history_.size()) {
        recall(entry_ + 1);
      }
      break;
    case EditKey::kTab:
      complete();
      break;
    case EditKey::kEscape:
      text_.clear();
      cursor_ = 0;
      break;
  }
  redraw();
  return State::kEditing;
}

std::string EditedLine::takeOutput() {
  std::string taken;
  taken.swap(output_);
  return taken;
}

void EditedLine::stepLeft() {
  while (cursor_ > 0 && continuesCharacter(text_[--cursor_])) {
  }
}

void EditedLine::stepRight() {
  if (cursor_ < text_.size()) {
    ++cursor_;
    while (cursor_ < text_.size() && continuesCharacter(text_[cursor_])) {
      ++cursor_;
    }
  }
}

void EditedLine::insert(std::string_view typed) {
  text_.insert(cursor_, typed);
  cursor_ += typed.size();
}

void EditedLine::complete() {
  const Completion completion = completer_(std::string_view(text_).substr(0, cursor_));
  if (!completion.insertion.empty()) {
    insert(completion.insertion);
  } else if (completion.choices.empty()) {
    output_ += '\a';
  } else {
    // Below the line, which is drawn again after them.
    output_ += "\r\n";
    for (const std::string& choice : completion.choices) {
      output_ += choice + "  ";
    }
    output_ += "\r\n";
    shownWidth_ = 0;
  }
}

void EditedLine::recall(std::size_t entry) {
  if (entry_ == history_.size()) {
    draft_ = text_;
  }
  entry_ = entry;
  text_ = entry_ == history_.size() ? draft_ : history_.at(entry_);
  cursor_ = text_.size();
}

void EditedLine::redraw() {
  output_ += '\r';
  output_ += prompt_;
  output_ += text_;
  const std::size_t width = widthOf(text_);
  // Blanks over what is left of a longer line drawn before.
  const std::size_t blanks = shownWidth_ > width ? shownWidth_ - width : 0;
  output_.append(blanks, ' ');
  output_.append(blanks + widthOf(std::string_view(text_).substr(cursor_)), '\b');
  shownWidth_ = width;
}

}  // namespace ktu

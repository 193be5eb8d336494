/*
 * Applies each key press to a line held in memory and queues the characters that bring the screen
 * up to date. A press changes the text, the cursor or the place in the history, then the whole
 * line is redrawn; a press that ends the line returns before that. The queue grows until
 * takeOutput empties it, so the caller fetches it after construction and after each press. The
 * cursor is a byte offset while screen positions count UTF-8 characters, so drawing converts
 * between the two.
 */
#include "console/line-editor-keys.h"

#include <algorithm>

#include "console/console.h"

namespace ktu {
namespace {

// In UTF-8 the bytes 0x80 to 0xBF only follow a lead byte: of C3 A9, the second gives true and the
// first false.
bool continuesCharacter(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

// How many characters the screen shows for `text`: one a UTF-8 sequence.
std::size_t widthOf(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char byte) { return !continuesCharacter(byte); }));
}

// The byte offset of character `characters` of `text`, or its size.
std::size_t offsetOf(std::string_view text, std::size_t characters) {
  std::size_t offset = 0;
  for (std::size_t seen = 0; offset < text.size(); ++offset) {
    // The count rises at character starts alone, as && skips it elsewhere. For character 2 of the
    // bytes 61 C3 A9 62, the starts at 0 and 1 are passed and the loop stops at offset 3.
    if (!continuesCharacter(text[offset]) && seen++ == characters) {
      break;
    }
  }
  return offset;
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
                       const Completer& completer, std::size_t width)
    : prompt_(prompt),
      history_(history),
      completer_(completer),
      entry_(history.size()),
      width_(width) {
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
        // Steps over a whole character, so that the erase leaves none of its bytes behind.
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
    // The cursor is now on a fresh line, with no older drawing to blank out.
    shownWidth_ = 0;
  }
}

// Entry numbers run from 0, the oldest, to the history's size, which stands for the user's own
// line. With 3 entries, the first Up goes from 3 to 2 and saves the draft, and Down brings it
// back. Changes to a recalled entry are lost on the next move.
void EditedLine::recall(std::size_t entry) {
  if (entry_ == history_.size()) {
    draft_ = text_;
  }
  entry_ = entry;
  text_ = entry_ == history_.size() ? draft_ : history_.at(entry_);
  cursor_ = text_.size();
}

void EditedLine::redraw() {
  const std::size_t width = widthOf(text_);
  const std::size_t cursor = widthOf(std::string_view(text_).substr(0, cursor_));
  // The columns after the prompt, the screen's last left free so that the
  // console never moves on to the next line by itself.
  const std::size_t promptWidth = widthOf(prompt_);
  const std::size_t room =
      width_ > promptWidth + 1 ? width_ - promptWidth - 1 : std::max(width, shownWidth_) + 1;
  // As much of the line as fits, the cursor within it.
  shownFrom_ = std::min(shownFrom_, width + 1 > room ? width + 1 - room : 0);
  shownFrom_ = std::min(shownFrom_, cursor);
  // With 80 columns and a prompt of 2, room is 77. For 100 characters with the cursor behind the
  // last, the start moves from 0 to 24, which shows 76 characters and leaves a cell for the
  // cursor.
  if (cursor - shownFrom_ >= room) {
    shownFrom_ = cursor - room + 1;
  }
  const std::string_view view = std::string_view(text_).substr(offsetOf(text_, shownFrom_));
  const std::string_view shown = view.substr(0, offsetOf(view, room));
  output_ += '\r';
  output_ += prompt_;
  output_ += shown;
  const std::size_t drawn = widthOf(shown);
  // Blanks over what is left of a longer line drawn before.
  const std::size_t blanks = shownWidth_ > drawn ? shownWidth_ - drawn : 0;
  output_.append(blanks, ' ');
  // Steps back over the blanks and the characters drawn from the cursor on.
  output_.append(blanks + drawn - (cursor - shownFrom_), '\b');
  shownWidth_ = drawn;
}

}  // namespace ktu

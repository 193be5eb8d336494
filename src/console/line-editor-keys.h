// One line edited key by key, for a console that hands over each key as it
// is pressed and draws nothing itself: the text and the cursor, the history
// walked with Up and Down, Tab's completion, and what to write to the
// screen so that it shows the prompt and the line as they are. It draws
// with carriage returns, spaces and backspaces only, which every console
// moves by, on the one screen line where the prompt is: a line too long for
// it shows the part around the cursor.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "console/line-editor.h"

namespace ktu {

enum class EditKey {
  kCharacter,  // `text` is typed at the cursor
  kEnter,
  kBackspace,
  kDelete,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kUp,
  kDown,
  kTab,
  kEscape,      // clears the line
  kEndOfInput,  // ends the input on an empty line, else deletes as kDelete
};

struct KeyPress {
  EditKey key;
  std::string text;  // one character in UTF-8, for kCharacter
};

// The lines entered before, oldest first, without immediate repeats or
// lines of white space only, and no more than `capacity` of them.
class LineHistory {
 public:
  explicit LineHistory(std::size_t capacity) : capacity_(capacity) {}
  void remember(std::string_view line);
  [[nodiscard]] std::size_t size() const { return lines_.size(); }
  [[nodiscard]] const std::string& at(std::size_t k) const { return lines_.at(k); }

 private:
  std::size_t capacity_;
  std::deque<std::string> lines_;
};

class EditedLine {
 public:
  enum class State { kEditing, kEntered, kEnded };

  // `history` and `completer` are borrowed for the line's editing;
  // `width` is the screen's in columns, 0 where it is not known.
  EditedLine(std::string_view prompt, const LineHistory& history, const Completer& completer,
             std::size_t width = 0);

  State press(const KeyPress& key);

  // What to write to the screen since the last call: at first the prompt
  // again over the copy that the output left, from the line's start.
  std::string takeOutput();

  // The line as typed, without a line end.
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  // One character left or right of the cursor, where there is one.
  void stepLeft();
  void stepRight();
  void insert(std::string_view typed);
  void complete();
  void recall(std::size_t entry);
  void redraw();

  std::string prompt_;
  const LineHistory& history_;
  const Completer& completer_;
  std::string text_;
  std::size_t cursor_ = 0;  // a byte offset at a character's start
  std::size_t entry_;       // the history's size when the line is the user's own
  std::string draft_;       // the user's own line while the history is shown
  std::size_t width_;
  std::size_t shownFrom_ = 0;  // the first character shown after the prompt
  std::size_t shownWidth_ = 0;
  std::string output_;
};

}  // namespace ktu

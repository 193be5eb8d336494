/*
 * Presses keys on an EditedLine and checks two things at once: the text it holds and the picture
 * its output leaves on a terminal. The helpers turn strings and single keys into key presses,
 * run() presses them in turn, and after each press it hands the line's pending output to Screen,
 * which carries out the control characters. Each test that uses Screen writes the prompt to it
 * before the first run(), because the expected columns count from a prompt that already stands
 * there. gtest builds a new fixture for each test, so history and screen start empty every time.
 */
#include "console/line-editor-keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ktu {
namespace {

// A console screen that moves as Windows' does: a carriage return to the
// line's start, a backspace one column left (not past the start), a line
// feed one line down; everything else is a character written over the one
// at the cursor. Rows and columns count characters, not bytes.
class Screen {
 public:
  // Carries out a whole piece of output byte by byte. A character of several bytes has to arrive
  // within one call, since the search for its end stops at the end of `text`.
  void write(std::string_view text) {
    for (std::size_t k = 0; k < text.size(); ++k) {
      const char byte = text[k];
      if (byte == '\r') {
        column_ = 0;
      } else if (byte == '\n') {
        // A line feed keeps the column, so only a carriage return beside it brings the cursor to
        // column 0 of the next row.
        ++row_;
      } else if (byte == '\b') {
        // The column is unsigned: without this test a backspace in column 0 would wrap to a huge
        // number, and the next put() would try to make the row that long.
        column_ = column_ > 0 ? column_ - 1 : 0;
      } else if (byte == '\a') {
        ++bells_;
      } else {
        std::size_t end = k + 1;
        // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80. For
        // "é", bytes C3 A9, C3 starts the character and A9 is taken with it, which makes one
        // column instead of two.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) {
          ++end;
        }
        put(std::string(text.substr(k, end - k)));
        // The loop's own ++k then moves on to the first byte after the character.
        k = end - 1;
      }
    }
  }
  // The row's characters, without the blanks at its end.
  [[nodiscard]] std::string row(std::size_t k) const {
    std::string text;
    if (k < rows_.size()) {
      for (const std::string& character : rows_[k]) {
        text += character;
      }
    }
    // For a row of blanks, or one never written, find_last_not_of gives npos, and npos + 1 wraps
    // to 0, so the result is an empty string.
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  [[nodiscard]] std::size_t cursorRow() const { return row_; }
  // The most columns that any row was written to.
  [[nodiscard]] std::size_t widest() const {
    // Cells that hold a blank count too, unlike in row(), so a blank written too far to the right
    // is noticed as well.
    std::size_t most = 0;
    for (const auto& line : rows_) {
      most = std::max(most, line.size());
    }
    return most;
  }
  [[nodiscard]] std::size_t cursorColumn() const { return column_; }
  [[nodiscard]] int bells() const { return bells_; }

 private:
  // Rows and cells come into being when first written, and cells skipped over are filled with
  // blanks. There is no right edge and no wrapping: a line drawn too wide just makes its row
  // longer, which widest() then shows.
  void put(const std::string& character) {
    if (rows_.size() <= row_) {
      rows_.resize(row_ + 1);
    }
    std::vector<std::string>& line = rows_[row_];
    if (line.size() <= column_) {
      line.resize(column_ + 1, " ");
    }
    line[column_++] = character;
  }

  // One string per cell, holding the bytes of one character, so that the index in a row is the
  // column.
  std::vector<std::vector<std::string>> rows_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  int bells_ = 0;
};

KeyPress key(EditKey which) {
  return {which, {}};
}

// A completer with two answers: "sta" completes to "status ", "l" lists.
Completion fakeCompletion(std::string_view before) {
  // The first part is what gets added behind the typed text, so "sta" and "tus " make "status ".
  // The second part is the list of choices, and both stay empty when nothing fits.
  if (before == "sta") {
    return {"tus ", {}};
  }
  if (before == "l") {
    return {"", {"list", "load"}};
  }
  return {};
}

struct Typing {
  const char* name;
  std::vector<KeyPress> keys;  // a kCharacter's text may be several characters
  std::string text;            // the line as typed
  std::string shown;           // the screen's line, the prompt "KTU> " included
  std::size_t column;          // the cursor's column on it
};

// Makes one key press per character, not per byte: "fwé.bin" has 8 bytes and gives 7 presses. A
// later Left or Backspace in a test therefore counts characters.
std::vector<KeyPress> typed(const std::string& text) {
  std::vector<KeyPress> keys;
  for (std::size_t k = 0; k < text.size();) {
    std::size_t end = k + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) {
      ++end;
    }
    keys.push_back({EditKey::kCharacter, text.substr(k, end - k)});
    k = end;
  }
  return keys;
}

std::vector<KeyPress> concatenated(std::initializer_list<std::vector<KeyPress>> parts) {
  std::vector<KeyPress> keys;
  for (const auto& part : parts) {
    keys.insert(keys.end(), part.begin(), part.end());
  }
  return keys;
}

class EditedLineTest : public ::testing::Test {
 protected:
  // Presses `keys` on a line whose prompt the output has already written.
  EditedLine::State run(EditedLine& line, const std::vector<KeyPress>& keys) {
    // Returns the state after the last press only; the states before it are overwritten. With no
    // keys the answer is kEditing.
    EditedLine::State state = EditedLine::State::kEditing;
    screen_.write(line.takeOutput());
    for (const KeyPress& pressed : keys) {
      state = line.press(pressed);
      screen_.write(line.takeOutput());
    }
    return state;
  }

  LineHistory history_{500};
  Completer completer_ = fakeCompletion;
  Screen screen_;
};

TEST_F(EditedLineTest, KeysEditTheLineAndTheScreenShowsIt) {
  // The column is the prompt's 5 plus the cursor's place in the text. In "mended in the middle",
  // three Lefts from the end of "lxod" stop behind the l, Delete takes the x, End and Backspace
  // take the d, and "ad" makes "load": 5 + 4 = 9.
  const std::vector<Typing> cases = {
      {"completed", concatenated({typed("sta"), {key(EditKey::kTab)}}), "status ", "KTU> status ",
       12},
      {"mended in the middle",
       concatenated({typed("lxod"),
                     {key(EditKey::kLeft), key(EditKey::kLeft), key(EditKey::kLeft),
                      key(EditKey::kDelete), key(EditKey::kEnd), key(EditKey::kBackspace)},
                     typed("ad")}),
       "load", "KTU> load", 9},
      {"typed at the start", concatenated({typed("tatus"), {key(EditKey::kHome)}, typed("s")}),
       "status", "KTU> status", 6},
      {"shortened, nothing left behind",
       concatenated({typed("status"),
                     {key(EditKey::kHome), key(EditKey::kDelete), key(EditKey::kDelete),
                      key(EditKey::kDelete)}}),
       "tus", "KTU> tus", 5},
      {"cleared", concatenated({typed("erase"), {key(EditKey::kEscape)}, typed("run")}), "run",
       "KTU> run", 8},
      {"Ctrl-D deletes within a line",
       concatenated({typed("runx"), {key(EditKey::kLeft), key(EditKey::kEndOfInput)}}), "run",
       "KTU> run", 8},
      {"moves stop at the ends",
       concatenated({typed("ab"),
                     {key(EditKey::kRight), key(EditKey::kLeft), key(EditKey::kLeft),
                      key(EditKey::kLeft), key(EditKey::kBackspace)},
                     typed("x")}),
       "xab", "KTU> xab", 6},
      {"characters of several bytes",
       concatenated({typed("fwé.bin"),
                     {key(EditKey::kLeft), key(EditKey::kLeft), key(EditKey::kLeft),
                      key(EditKey::kLeft), key(EditKey::kBackspace)},
                     typed("ü")}),
       "fwü.bin", "KTU> fwü.bin", 8},
  };
  for (const Typing& typing : cases) {
    SCOPED_TRACE(typing.name);
    // A fresh screen for each case, or characters left by a longer line before it would show up in
    // row(0).
    screen_ = Screen();
    screen_.write("KTU> ");
    EditedLine line("KTU> ", history_, completer_);
    EXPECT_EQ(run(line, typing.keys), EditedLine::State::kEditing);
    EXPECT_EQ(line.text(), typing.text);
    // row() drops blanks at the end, so the expected line loses them too. The blank after "status"
    // is still checked, by the cursor's column 12.
    EXPECT_EQ(screen_.row(0), typing.shown.substr(0, typing.shown.find_last_not_of(' ') + 1));
    EXPECT_EQ(screen_.cursorRow(), 0U);
    EXPECT_EQ(screen_.cursorColumn(), typing.column);
  }
}

TEST_F(EditedLineTest, ALineTooLongForTheScreenShowsThePartAroundTheCursor) {
  // 20 columns: the prompt and 14 characters, the last column left free.
  EditedLine line("KTU> ", history_, completer_, 20);
  screen_.write("KTU> ");
  run(line, typed("load C:\\fw\\field-image-2.bin"));
  // The text has 28 characters. With the cursor behind the last one, 13 of them fit, and the
  // cursor takes the fourteenth place: 5 + 13 = 18.
  EXPECT_EQ(screen_.row(0), "KTU> d-image-2.bin");  // the cursor after it
  EXPECT_EQ(screen_.cursorColumn(), 18U);
  run(line, {key(EditKey::kHome)});
  EXPECT_EQ(screen_.row(0), "KTU> load C:\\fw\\fie");
  EXPECT_EQ(screen_.cursorColumn(), 5U);
  run(line, {key(EditKey::kEnd), key(EditKey::kEscape)});
  // The prompt's own blank is cut off by row(), so a cleared line reads "KTU>".
  EXPECT_EQ(screen_.row(0), "KTU>");
  run(line, typed("lü"));
  EXPECT_EQ(screen_.row(0), "KTU> lü");
  EXPECT_EQ(screen_.cursorColumn(), 7U);
  // 5 + 14 = 19 holds for the whole test, redraws and clearing included: the twentieth column was
  // never written, not even with a blank.
  EXPECT_EQ(screen_.widest(), 19U);
}

TEST_F(EditedLineTest, UpAndDownWalkTheHistoryAndBackToTheDraft) {
  for (const char* entered :
       {"status", "load firmware-2.1.bin", "load firmware-2.1.bin", "  ", "ip"}) {
    history_.remember(entered);
  }
  ASSERT_EQ(history_.size(), 3U);  // no repeat, no blank line
  EditedLine line("KTU> ", history_, completer_);
  screen_.write("KTU> ");
  // The history holds "status", the load line and "ip". The first Up shows "ip", the second the
  // load line, while "er" is kept as the draft.
  run(line, concatenated({typed("er"), {key(EditKey::kUp), key(EditKey::kUp)}}));
  EXPECT_EQ(line.text(), "load firmware-2.1.bin");
  run(line, {key(EditKey::kUp), key(EditKey::kUp)});  // the oldest, and no further
  EXPECT_EQ(line.text(), "status");
  EXPECT_EQ(screen_.row(0), "KTU> status");
  // From "status" the Downs lead to the load line, to "ip" and to the draft; the fourth has
  // nowhere to go and must leave "er" alone.
  run(line, {key(EditKey::kDown), key(EditKey::kDown), key(EditKey::kDown), key(EditKey::kDown)});
  EXPECT_EQ(line.text(), "er");
  EXPECT_EQ(screen_.row(0), "KTU> er");
  EXPECT_EQ(run(line, {key(EditKey::kEnter)}), EditedLine::State::kEntered);
  EXPECT_EQ(screen_.cursorRow(), 1U);
  EXPECT_EQ(screen_.cursorColumn(), 0U);
}

TEST_F(EditedLineTest, HistoryKeepsTheNewestWithinItsCapacity) {
  LineHistory small(2);
  for (const char* entered : {"a", "b", "c"}) {
    small.remember(entered);
  }
  // Stops the test on a wrong size, so that at() is not asked for entries that are not there.
  // Index 0 is the oldest entry kept.
  ASSERT_EQ(small.size(), 2U);
  EXPECT_EQ(small.at(0), "b");
  EXPECT_EQ(small.at(1), "c");
}

TEST_F(EditedLineTest, TabListsChoicesAboveTheLineDrawnAgainOrRings) {
  EditedLine line("KTU> ", history_, completer_);
  screen_.write("KTU> ");
  // The list goes below the line, and prompt and text are then drawn again under it, which is why
  // the cursor ends in row 2.
  run(line, concatenated({typed("l"), {key(EditKey::kTab)}}));
  EXPECT_EQ(line.text(), "l");
  EXPECT_EQ(screen_.row(0), "KTU> l");
  EXPECT_EQ(screen_.row(1), "list  load");
  EXPECT_EQ(screen_.row(2), "KTU> l");
  EXPECT_EQ(screen_.cursorColumn(), 6U);
  run(line, concatenated({typed("x"), {key(EditKey::kTab)}}));
  // "lx" has neither a completion nor choices, so this Tab rings. A count of 1 also shows that the
  // Tab that listed did not.
  EXPECT_EQ(screen_.bells(), 1);
  EXPECT_EQ(line.text(), "lx");
}

TEST_F(EditedLineTest, EndOfInputOnAnEmptyLineEnds) {
  EditedLine line("KTU> ", history_, completer_);
  // The Backspace empties the line first; on a line that still has text the same key deletes a
  // character, as the table of edits above shows.
  EXPECT_EQ(
      run(line, concatenated({typed("a"), {key(EditKey::kBackspace), key(EditKey::kEndOfInput)}})),
      EditedLine::State::kEnded);
  EXPECT_EQ(screen_.cursorRow(), 1U);
}

}  // namespace
}  // namespace ktu

// The line editor behind the console's input at a terminal: it shows the
// prompt, lets the user edit one line with history and completion, and hands
// the finished line over. Where there is none (pipes, files) the input is
// read as it comes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ktu {

// What Tab does to the word before the cursor: type `insertion` at the
// cursor, or, when there is nothing to type, list `choices`.
struct Completion {
  std::string insertion;
  std::vector<std::string> choices;
};

// Gets the text of the line from its start to the cursor.
using Completer = std::function<Completion(std::string_view lineBeforeCursor)>;

class LineEditor {
 public:
  LineEditor() = default;
  virtual ~LineEditor() = default;
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // One edited line with its line end, or nothing once the input has ended.
  // `prompt` is what the output has already written of the current screen
  // line; the editor shows it again as its own, in the same place.
  virtual std::optional<std::string> readLine(std::string_view prompt) = 0;
};

// An editor on the standard input and output when both are terminals (a
// console on Windows); none otherwise.
std::unique_ptr<LineEditor> openTerminalEditor(Completer completer);

}  // namespace ktu

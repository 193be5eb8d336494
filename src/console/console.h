// The console: the one place through which the tool reads its input and
// writes its output. Input is one stream read word by word, with one
// character of push-back; every write reaches the output at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "console/system-commands.h"

namespace ktu {

class Console {
 public:
  static constexpr int kEnd = -1;

  // The streams are borrowed and must outlive the console.
  Console(std::istream& in, std::ostream& out);
  virtual ~Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The next input byte (0 to 255), or kEnd once the input has ended.
  int get();
  // Gives back the byte `get` returned last; kEnd is not kept.
  void unget(int byte);

  struct Word {
    enum class Kind { kWord, kTooLong, kEnd };
    Kind kind;
    // Up to `maxLength` characters; a longer word is read whole but only
    // its start is kept, so no input can make it grow without bound.
    std::string text;
  };
  // Skips white space, then reads up to the next white space, which stays
  // unread.
  Word readWord(std::size_t maxLength);

  // Writes and flushes.
  void write(std::string_view text);

  // Runs one of the fixed command lines with the console as its input and
  // output, and waits for it. Its result is not looked at.
  virtual void runSystemCommand(SystemCommand command);

 private:
  std::istream& in_;
  std::ostream& out_;
  int pushedBack_ = kEnd;
};

// C "isspace": blank, tab, line feed, vertical tab, form feed, return.
constexpr bool isWhiteSpace(int byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// A line of nothing but white space holds no word: empty, or blanks alone.
constexpr bool isAllWhiteSpace(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return isWhiteSpace(static_cast<unsigned char>(c)); });
}

}  // namespace ktu

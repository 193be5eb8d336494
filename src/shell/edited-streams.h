// The console's streams when a line editor is there. The input takes each
// line from the editor once the one before is used up; the output goes on to
// the screen and remembers what it has written of the current line, which
// the editor shows again as its prompt. What the console reads and writes
// is the same as without an editor.
#pragma once

#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

#include "shell/line-editor.h"

namespace ktu {

class EditedStreams {
 public:
  // Both are borrowed and must outlive the streams.
  EditedStreams(LineEditor& editor, std::ostream& screen);
  EditedStreams(const EditedStreams&) = delete;
  EditedStreams& operator=(const EditedStreams&) = delete;
  ~EditedStreams() = default;

  std::istream& in() { return in_; }
  std::ostream& out() { return out_; }

 private:
  class Screen : public std::streambuf {
   public:
    explicit Screen(std::streambuf* target) : target_(target) {}
    // Empty when the current line is longer than any prompt: the editor
    // could not show that again in place.
    [[nodiscard]] std::string currentLine() const;
    // The user's Enter has ended the line that was being written.
    void lineEnded() { currentLine_.clear(); }

   protected:
    int_type overflow(int_type byte) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    void remember(const char* text, std::size_t count);
    std::streambuf* target_;
    std::string currentLine_;
    bool tooLong_ = false;
  };

  class Lines : public std::streambuf {
   public:
    Lines(LineEditor& editor, Screen& screen) : editor_(editor), screen_(screen) {}

   protected:
    int_type underflow() override;

   private:
    LineEditor& editor_;
    Screen& screen_;
    std::string line_;
  };

  Screen screen_;
  Lines lines_;
  std::istream in_;
  std::ostream out_;
};

}  // namespace ktu

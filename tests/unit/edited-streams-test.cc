/*
 * Tests the streams that let a Console read its input through a line editor. What the console
 * writes goes to the screen stream, and the unfinished last line of it is handed to the editor as
 * the prompt for the next read. A scripted editor supplies the lines and records those prompts.
 */
#include "shell/edited-streams.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "shell/console.h"
#include "shell/shell.h"
#include "test-support.h"

namespace ktu {
namespace {

// Hands out its lines in turn and records the prompt each was asked with.
class ScriptedEditor : public LineEditor {
 public:
  explicit ScriptedEditor(std::deque<std::string> lines) : lines_(std::move(lines)) {}
  // The prompt is recorded before the check for lines, so the call that meets the end of input
  // counts too: five lines give six prompts.
  std::optional<std::string> readLine(std::string_view prompt) override {
    prompts.emplace_back(prompt);
    if (lines_.empty()) {
      return std::nullopt;
    }
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  std::vector<std::string> prompts;

 private:
  std::deque<std::string> lines_;
};

TEST(EditedStreams, SessionWritesWhatAPipedOneWritesAndPromptsPerLine) {
  const std::deque<std::string> lines{"help bogus\n", "load\n", "no-such.bin\n", "\n",
                                      "HELP \xff\n"};
  ScriptedEditor editor(lines);
  std::ostringstream screen;
  EditedStreams streams(editor, screen);
  Console console(streams.in(), streams.out());
  EXPECT_EQ(commandLoop(console), 0);

  std::string piped;
  for (const std::string& line : lines) {
    piped += line;
  }
  test::StringConsole pipe(piped);
  EXPECT_EQ(commandLoop(pipe), 0);
  EXPECT_EQ(screen.str(), pipe.output());

  // The file name after a bare load is typed without a prompt; a blank
  // line leaves the prompt where it was.
  EXPECT_EQ(editor.prompts,
            (std::vector<std::string>{"KTU> ", "KTU> ", "", "KTU> ", "KTU> ", "KTU> "}));
}

TEST(EditedStreams, PromptIsWhatTheCurrentLineHolds) {
  const std::string longLine(65, '.');
  struct Case {
    std::vector<std::string> writes;
    std::string prompt;
  };
  // The second case gathers its prompt from two writes after a newline; the last shows that a
  // newline clears the effect of an overlong line.
  const std::vector<Case> cases{
      {{"\nKTU> "}, "KTU> "},
      {{"x\n", "KT", "U> "}, "KTU> "},
      {{"done\n"}, ""},
      {{longLine}, ""},  // too long to be drawn again in place
      {{longLine, "\nok "}, "ok "},
  };
  for (const Case& c : cases) {
    ScriptedEditor editor({"word\n"});
    std::ostringstream screen;
    EditedStreams streams(editor, screen);
    Console console(streams.in(), streams.out());
    std::string all;
    for (const std::string& text : c.writes) {
      console.write(text);
      all += text;
    }
    EXPECT_EQ(console.readWord(63).text, "word");
    // This read finds the word's line used up and asks the editor again, which gives the second
    // prompt checked below.
    EXPECT_EQ(console.readWord(63).kind, Console::Word::Kind::kEnd);
    ASSERT_EQ(editor.prompts.size(), 2U);
    EXPECT_EQ(editor.prompts[0], c.prompt) << all;
    EXPECT_EQ(editor.prompts[1], "") << "the typed line ended the written one";
    EXPECT_EQ(screen.str(), all);
  }
}

}  // namespace
}  // namespace ktu

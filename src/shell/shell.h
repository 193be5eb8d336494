// The banner, the prompt loop with its command table, and the help.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ktu {

class Console;

// A command word holds at most 63 characters; a longer word is one invalid
// command.
inline constexpr std::size_t COMMAND_WORD_LIMIT = 63;

enum class AfterCommand { kPrompt, kExit };

struct ShellCommand {
  std::string_view word;
  AfterCommand (*run)(Console&);
};

// In the order of comparison.
std::span<const ShellCommand> commandTable();

// What commandLoop does to a word before it looks it up: A to Z only, as
// the "C" locale folds.
void foldToLowerCase(std::string& word);

void printBanner(Console& console);
void printHelp(Console& console);

// Prompts, reads a word, folds it to lower case and runs its command, until
// `exit` or the end of the input. Returns 0.
int commandLoop(Console& console);

}  // namespace ktu

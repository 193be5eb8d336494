/*
 * Runs the shell's command loop on text held in memory and compares everything it prints with
 * output put together by hand. A Session runs the whole loop in its constructor, so its console
 * holds the complete output, the system commands asked for and the unread input before a test
 * looks at them. The expected text alternates prompts and replies, and ends with the prompt at
 * which the loop met exit or the end of input. The last two tests check the command table and the
 * banner without running the loop.
 */
#include "shell/shell.h"

#include <gtest/gtest.h>

#include "test-support.h"

namespace ktu {
namespace {

constexpr std::string_view kPrompt = "\nKTU> ";
constexpr std::string_view kInvalid = "Invalid command.\n";

constexpr std::string_view kHelpText =
    "\n Vorlek Commands:\n"
    "\tmac    <MAC address>  - Program MAC address.\n"
    "\tip     <IP address>   - Change IP address.\n"
    "\tload   <filename.bin> - Upgrade application code\n"
    "\terase                 - Erase application code.\n"
    "\teraseconfig           - Erase configuration.\n"
    "\trun                   - Run application code.\n"
    "\tstatus                - Display status.\n"
    "\texit                  - Terminate this program\n"
    "\n System Commands[options not supported]:\n"
    "\tipconfig              - Display IP addresses assigned to LAN port\n"
    "\tarp                   - Display IP addresses in use\n";

// The prompt loop over `input`; the output is the prompt and each reply.
struct Session {
  // The console is built before the body runs the loop on it. The loop returns at exit or when the
  // text runs out, so each input ends it even without an exit.
  explicit Session(std::string_view input) : console(input) { result = commandLoop(console); }
  test::StringConsole console;
  int result;
};

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (auto part : parts) {
    text += part;
  }
  return text;
}

// How the string console shows a system command it was asked to run.
std::string shown(SystemCommand command) {
  return "<" + std::string(commandLineFor(command)) + ">";
}

TEST(Shell, HelpIsByteForByteAndWordsAreFolded) {
  for (const char* word : {"help", "HELP", "Help", "hElP"}) {
    // After the reply the loop prompts once more and then meets the end of the input, which is why
    // one command gives two prompts.
    Session session(std::string(word) + "\n");
    EXPECT_EQ(session.console.output(), joined({kPrompt, kHelpText, kPrompt})) << word;
  }
}

TEST(Shell, OnlyWholeWordsMatch) {
  for (const char* word : {"exi", "statuses", "eraseconf", "?", "exit2", "helpx", "lo ad"}) {
    Session session{std::string(word)};
    const std::string& out = session.console.output();
    // Only the beginning is compared because the number of replies differs: "lo ad" is two words
    // and gives two refusals, the others give one.
    EXPECT_EQ(out.substr(0, kPrompt.size() + kInvalid.size()), joined({kPrompt, kInvalid})) << word;
  }
}

TEST(Shell, SeveralCommandsOnOneLineRunInTurn) {
  // Options are not handed to the system commands: "/all" and "-d" are read as commands of their
  // own and refused. The six words of the first line give six replies, and exit is read at the
  // seventh prompt.
  Session session("bogus HELP ipconfig /all arp -d\nexit\n");
  EXPECT_EQ(session.console.output(),
            joined({kPrompt, kInvalid, kPrompt, kHelpText, kPrompt,
                    shown(SystemCommand::kShowAddresses), kPrompt, kInvalid, kPrompt,
                    shown(SystemCommand::kShowArpCache), kPrompt, kInvalid, kPrompt}));
  EXPECT_EQ(session.console.commands,
            (std::vector{SystemCommand::kShowAddresses, SystemCommand::kShowArpCache}));
  EXPECT_EQ(session.result, 0);
}

TEST(Shell, ExitStopsAndLeavesTheRestUnread) {
  Session session("EXIT help\n");
  EXPECT_EQ(session.console.output(), kPrompt);
  EXPECT_EQ(session.result, 0);
  // Reading stops right behind the word, so even the blank after EXIT stays in the input.
  EXPECT_EQ(session.console.rest(), " help\n");
}

TEST(Shell, EndOfInputEndsLikeExit) {
  // The last input has no newline: a word ended by the end of input is still carried out and not
  // dropped.
  for (const char* input : {"", "\n", "  \t \n\n", "help"}) {
    Session session(input);
    EXPECT_EQ(session.result, 0);
    const std::string& out = session.console.output();
    EXPECT_EQ(out.substr(out.size() - kPrompt.size()), kPrompt) << "ends at a prompt";
    EXPECT_EQ(out.find(kInvalid), std::string::npos) << input;
  }
}

TEST(Shell, BlankLinesShowNoNewPrompt) {
  Session session("\n\n   \t\n help");
  EXPECT_EQ(session.console.output(), joined({kPrompt, kHelpText, kPrompt}));
}

TEST(Shell, LongWordIsOneInvalidCommandAndNeverCut) {
  // 63 letters followed by "exit" must not be taken as two words.
  Session cutWouldExit(std::string(63, 'a') + "exit help");
  EXPECT_EQ(cutWouldExit.console.output(),
            joined({kPrompt, kInvalid, kPrompt, kHelpText, kPrompt}));

  Session huge(std::string(10000, 'x') + "\nexit");
  EXPECT_EQ(huge.console.output(), joined({kPrompt, kInvalid, kPrompt}));

  // 63 characters still fit the command word.
  Session fits(std::string(63, 'q'));
  EXPECT_EQ(fits.console.output(), joined({kPrompt, kInvalid, kPrompt}));
}

TEST(Shell, GarbageAndControlBytesAreInvalidCommands) {
  // The length must be given, as the NUL in the fourth word would otherwise end the string there.
  // The 21 bytes make four invalid words and a real exit; the NUL doesn't split its word, or there
  // would be one refusal more.
  Session session(std::string("\x01\x02 \xff\xfe \x1b[2J e\0xit exit", 21));
  EXPECT_EQ(session.console.output(), joined({kPrompt, kInvalid, kPrompt, kInvalid, kPrompt,
                                              kInvalid, kPrompt, kInvalid, kPrompt}));
}

TEST(Shell, CommandTableIsCompleteAndInOrder) {
  std::vector<std::string_view> words;
  for (const ShellCommand& command : commandTable()) {
    words.push_back(command.word);
  }
  // The order counts as well as the content. "help" is in the table although the help text doesn't
  // list it.
  EXPECT_EQ(words,
            (std::vector<std::string_view>{"mac", "ip", "help", "load", "erase", "eraseconfig",
                                           "run", "status", "ipconfig", "arp", "exit"}));
}

TEST(Banner, IsTitleAndNoticeBetweenEmptyLines) {
  test::StringConsole console;
  printBanner(console);
  EXPECT_EQ(console.output(), "\nQ41 Software Upgrade Tool 2.1\n(c) 2026 The KTU developers\n\n");
}

}  // namespace
}  // namespace ktu

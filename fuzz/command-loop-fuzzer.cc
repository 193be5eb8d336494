// The prompt loop over console input whose words name no command that
// talks to the receiver: those inputs are rejected, so nothing here reaches
// the network. The loop must prompt once per word read, answer each word,
// stop at exit and leave everything behind it unread.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz-support.h"
#include "shell/shell.h"
#include "shell/tool-endpoint.h"
#include "word-splitter.h"

namespace ktu::fuzz {
namespace {

constexpr std::string_view kPrompt = "\nKTU> ";
constexpr std::string_view kInvalid = "Invalid command.\n";
constexpr std::array<std::string_view, 7> kReceiverCommands{"mac",         "ip",  "load",  "erase",
                                                            "eraseconfig", "run", "status"};

std::string helpText() {
  auto console = stringConsole("");
  printHelp(console);
  return console.output();
}

struct Expected {
  bool usable = true;  // false: a word would reach the receiver
  std::string output;
  std::vector<SystemCommand> commands;
  std::string_view unread;
};

Expected runByWords(std::string_view text) {
  static const std::string help = helpText();
  Expected out;
  WordSplitter words(text);
  for (;;) {
    out.output += kPrompt;
    const std::string_view word = words.next();
    if (word.empty()) {
      break;
    }
    std::string folded;
    for (const char c : word) {
      folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (folded.size() > 63) {
      out.output += kInvalid;
    } else if (std::find(kReceiverCommands.begin(), kReceiverCommands.end(), folded) !=
               kReceiverCommands.end()) {
      out.usable = false;
      break;
    } else if (folded == "exit") {
      break;
    } else if (folded == "help") {
      out.output += help;
    } else if (folded == "ipconfig") {
      out.commands.push_back(SystemCommand::kShowAddresses);
    } else if (folded == "arp") {
      out.commands.push_back(SystemCommand::kShowArpCache);
    } else {
      out.output += kInvalid;
    }
  }
  out.unread = words.unread();
  return out;
}

}  // namespace
}  // namespace ktu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ktu;
  using fuzz::check;
  const std::string_view text = fuzz::asText(std::span(data, size));
  const fuzz::Expected expected = fuzz::runByWords(text);
  if (!expected.usable) {
    return -1;  // not kept in the corpus
  }
  auto console = fuzz::stringConsole(text);
  check(commandLoop(console) == 0, "the loop returns 0");
  check(console.output() == expected.output, "prompts and answers");
  check(console.commands == expected.commands, "system commands run");
  check(console.rest() == expected.unread, "what stays unread");
  check(!linkSocket.isOpen(), "no socket opened");
  return 0;
}

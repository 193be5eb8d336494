#include "shell/shell.h"

#include <algorithm>
#include <array>
#include <string>

#include "console/console.h"
#include "shell/application-commands.h"
#include "shell/identity-commands.h"
#include "shell/load-command.h"
#include "shell/receiver-status.h"
#include "shell/request-commands.h"

namespace ktu {
namespace {

// Written out whole, not built from kCommands: its bytes are part of the
// console's interface, and they follow no rule the table could give (it
// leaves out help itself, adds arguments and a heading of its own for the
// system commands, and is padded by hand).
constexpr std::string_view kHelp =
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

template <void (*handler)(Console&)>
AfterCommand thenPrompt(Console& console) {
  handler(console);
  return AfterCommand::kPrompt;
}

template <SystemCommand command>
AfterCommand runSystem(Console& console) {
  console.runSystemCommand(command);
  return AfterCommand::kPrompt;
}

constexpr std::array<ShellCommand, 11> kCommands{{
    {"mac", thenPrompt<cmdMac>},
    {"ip", thenPrompt<cmdIp>},
    {"help", thenPrompt<printHelp>},
    {"load", thenPrompt<cmdLoad>},
    {"erase", thenPrompt<cmdErase>},
    {"eraseconfig", thenPrompt<cmdEraseConfig>},
    {"run", thenPrompt<cmdRun>},
    {"status", thenPrompt<cmdStatus>},
    {"ipconfig", runSystem<SystemCommand::kShowAddresses>},
    {"arp", runSystem<SystemCommand::kShowArpCache>},
    {"exit", [](Console&) { return AfterCommand::kExit; }},
}};

// Every request the engine knows is sent by one of the commands.
static_assert(std::ranges::all_of(kRequestTable, [](const RequestRow& row) {
  return std::ranges::any_of(kCommands, [&row](const ShellCommand& command) {
    return command.word == shellWordOf(row.request);
  });
}));

}  // namespace

void foldToLowerCase(std::string& word) {
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
}

std::span<const ShellCommand> commandTable() {
  return kCommands;
}

void printBanner(Console& console) {
  console.write("\n");
  console.write("Q41 Software Upgrade Tool 2.1\n");
  console.write("(c) 2026 The KTU developers\n");
  console.write("\n");
}

void printHelp(Console& console) {
  console.write(kHelp);
}

int commandLoop(Console& console) {
  for (;;) {
    console.write("\nKTU> ");
    Console::Word word = console.readWord(COMMAND_WORD_LIMIT);
    if (word.kind == Console::Word::Kind::kEnd) {
      return 0;  // the end of the input ends the program as exit does
    }
    const ShellCommand* found = nullptr;
    if (word.kind == Console::Word::Kind::kWord) {
      foldToLowerCase(word.text);
      for (const ShellCommand& command : kCommands) {
        if (command.word == word.text) {
          found = &command;
          break;
        }
      }
    }
    if (found == nullptr) {
      console.write("Invalid command.\n");
    } else if (found->run(console) == AfterCommand::kExit) {
      return 0;
    }
  }
}

}  // namespace ktu

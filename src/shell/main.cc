// ktu: the console tool with which a technician maintains a Q41 receiver.

#include <iostream>
#include <memory>

#include "receiver/discovery.h"
#include "shell/completion.h"
#include "shell/console.h"
#include "shell/edited-streams.h"
#include "shell/line-editor.h"
#include "shell/shell.h"

namespace {

int run(ktu::Console& console) {
  ktu::printBanner(console);
  while (ktu::discoverReceiver(console) != 0) {
  }
  return ktu::commandLoop(console);
}

}  // namespace

int main() {
  // Typed at a terminal, lines are edited; read from a pipe or a file, the
  // input is taken as it comes.
  const std::unique_ptr<ktu::LineEditor> editor = ktu::openTerminalEditor(ktu::completeCommandLine);
  if (editor) {
    ktu::EditedStreams streams(*editor, std::cout);
    ktu::Console console(streams.in(), streams.out());
    return run(console);
  }
  ktu::Console console(std::cin, std::cout);
  return run(console);
}

// ktu: the console tool with which a technician maintains a Q41 receiver.

#include <iostream>
#include <memory>

#include "console/console.h"
#include "console/edited-streams.h"
#include "console/line-editor.h"
#include "shell/completion.h"
#include "shell/receiver-status.h"
#include "shell/shell.h"

namespace {

int run(ktu::Console& console) {
  ktu::printBanner(console);
  // No pause between tries: the tool is of no use until it holds its port,
  // and takes it the moment it is free; each failed try has printed its line.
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

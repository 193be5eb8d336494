// ktu: the console tool with which a technician maintains a Q41 receiver.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/edited-streams.h"
#include "console/line-editor.h"
#include "console/standard-streams.h"
#include "shell/completion.h"
#include "shell/receiver-status.h"
#include "shell/shell.h"
#include "shell/start-options.h"
#include "shell/version.h"

namespace {

int run(ktu::Console& console) {
  ktu::printBanner(console);
  // Each failed try has printed its line. A tenth of a second between
  // tries: without it a port held for hours (a second ktu window) writes
  // tens of thousands of lines a second to a log and keeps a core busy,
  // and the port is still taken within that tenth once it is free.
  constexpr auto kRetryPause = std::chrono::milliseconds(100);
  while (ktu::discoverReceiver(console) != 0) {
    std::this_thread::sleep_for(kRetryPause);
  }
  return ktu::commandLoop(console);
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a socket or file opened before would take the number of
  // a standard stream the tool was started without.
  if (!ktu::openMissingStandardStreams()) {
    return EXIT_FAILURE;
  }
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const auto text = ktu::startOptionText(arguments, ktu::kToolVersion)) {
    std::cout << *text << std::flush;
    return EXIT_SUCCESS;
  }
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

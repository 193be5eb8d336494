// A console driven by a string, for the unit tests and the fuzz targets:
// its input is a given text, its output is collected, and the system
// commands it is asked to run are recorded, never run.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace ktu::test {

// The streams come first, so that they exist before the console binds them.
struct ConsoleStreams {
  explicit ConsoleStreams(std::string_view input) : in(std::string(input)) {}
  std::istringstream in;
  std::ostringstream out;
};

class StringConsole : private ConsoleStreams, public Console {
 public:
  // kShown writes each recorded command line into the output as
  // "<line>", so that a test sees where it ran among the texts.
  enum class SystemCommands { kShown, kRecordedOnly };

  explicit StringConsole(std::string_view input = {},
                         SystemCommands systemCommands = SystemCommands::kShown)
      : ConsoleStreams(input), Console(in, out), systemCommands_(systemCommands) {}

  void runSystemCommand(SystemCommand command) override {
    commands.push_back(command);
    if (systemCommands_ == SystemCommands::kShown) {
      write("<" + std::string(commandLineFor(command)) + ">");
    }
  }
  [[nodiscard]] std::string output() const { return out.str(); }
  // Everything not yet read, the pushed-back byte included.
  std::string rest() {
    std::string left;
    for (int byte = get(); byte != kEnd; byte = get()) {
      left.push_back(static_cast<char>(byte));
    }
    return left;
  }

  std::vector<SystemCommand> commands;

 private:
  SystemCommands systemCommands_;
};

}  // namespace ktu::test

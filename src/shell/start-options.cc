/*
 * Answers the version and help words with text to print, and anything else with nothing, which
 * tells the caller to start a session.
 */
#include "shell/start-options.h"

#include "console/manual-pages.h"

namespace ktu {

std::optional<std::string> startOptionText(std::span<const std::string> arguments,
                                           std::string_view version) {
  // A second word turns the answer off: "--help x" yields nullopt, just as no argument at all
  // does.
  if (arguments.size() != 1) {
    return std::nullopt;
  }
  const std::string& word = arguments.front();
  if (word == "--version" || word == "-V") {
    return "ktu " + std::string(version) + "\n";
  }
  if (word == "--help" || word == "-h") {
    return "Usage: ktu\n"
           "       ktu --version | -V\n"
           "       ktu --help | -h\n"
           "Without options, ktu waits for a Q41 receiver's status report on UDP port 6482,\n"
           "selects the first receiver heard and reads commands (type help at the prompt).\n"
           "  -V, --version  Show the version, and open no port\n"
           "  -h, --help     Show this text, and open no port\n"
           "See " +
           manualPage("ktu") + "; " + manualPage("ktu-fleet") +
           " for many receivers and scripts; and the README.\n";
  }
  // An unknown word is not reported as an error here; it counts as no option.
  return std::nullopt;
}

}  // namespace ktu

// What the fuzz targets share: a console over a string whose system
// commands are only recorded, and a check that stops the run on a fault.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/console.h"

namespace ktu::fuzz {

// libFuzzer reports an abort as a crash, with the input that caused it.
inline void check(bool holds, std::string_view what) {
  if (!holds) {
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
  }
}

inline std::string_view asText(std::span<const std::uint8_t> bytes) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): input bytes read as text
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The streams come first, so that they exist before the console binds them.
struct ConsoleStreams {
  explicit ConsoleStreams(std::string_view input) : in(std::string(input)) {}
  std::istringstream in;
  std::ostringstream out;
};

class StringConsole : private ConsoleStreams, public Console {
 public:
  explicit StringConsole(std::string_view input) : ConsoleStreams(input), Console(in, out) {}
  // Nothing reaches the command interpreter from a fuzzer.
  void runSystemCommand(SystemCommand command) override { commands.push_back(command); }
  std::string output() const { return out.str(); }
  // Everything not yet read, the pushed-back byte included.
  std::string rest() {
    std::string left;
    for (int byte = get(); byte != kEnd; byte = get()) {
      left.push_back(static_cast<char>(byte));
    }
    return left;
  }

  std::vector<SystemCommand> commands;
};

}  // namespace ktu::fuzz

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

#include "console/console.h"
#include "string-console.h"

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

// Nothing reaches the command interpreter from a fuzzer, and the output
// holds only what the tool itself wrote.
inline test::StringConsole stringConsole(std::string_view input) {
  return test::StringConsole(input, test::StringConsole::SystemCommands::kRecordedOnly);
}

}  // namespace ktu::fuzz

// What ktu makes of its arguments: one of four words that print a line
// and end, or anything else, which starts a session as ktu always has.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ktu {

// The text to print on standard output before ending with status 0, when
// `arguments` (those after the program name) are exactly one of --version,
// -V, --help or -h; nothing otherwise. `version` is the project's.
std::optional<std::string> startOptionText(std::span<const std::string> arguments,
                                           std::string_view version);

}  // namespace ktu

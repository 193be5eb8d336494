// ktu-fleet from its arguments to its exit status, with the streams passed
// in so that the tests can run it whole.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace ktu::fleet {

// `arguments` are those after the program name. Results go to `out`, the
// human text and the errors to `err`; with --json, `out` holds JSON Lines
// only.
int runFleet(std::span<const std::string> arguments, std::string_view version, std::ostream& out,
             std::ostream& err);

}  // namespace ktu::fleet

// --mac-file: the targets named in a file, or on standard input, one MAC a
// line, with blank lines and '#' comments.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "receiver/protocol.h"

namespace ktu::fleet {

// Why the list could not be taken: the one-line cause, and whether it is
// a fault in the list itself (then the command's --help is named).
struct MacListProblem {
  std::string cause;
  bool badLine = false;
};

// Appends the MACs of `list` to `macs`, behind those already there. `name`
// is the file as given, for the causes. Stops at the first line that holds
// anything but one MAC, and at a MAC already in `macs` or named before.
std::optional<MacListProblem> addMacList(std::istream& list, const std::string& name,
                                         std::vector<MacAddress>& macs);

// The same for the file at `path`, or for `standardInput` when it is "-".
std::optional<MacListProblem> addMacFile(const std::string& path, std::istream& standardInput,
                                         std::vector<MacAddress>& macs);

}  // namespace ktu::fleet

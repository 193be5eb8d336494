#include "fleet/mac-file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include "site/addresses.h"

namespace ktu::fleet {
namespace {

std::string_view trimmed(std::string_view text) {
  // '\r': a list written on Windows, read here.
  constexpr std::string_view kBlanks = " \t\r";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::optional<MacListProblem> addMacList(std::istream& list, const std::string& name,
                                         std::vector<MacAddress>& macs) {
  std::string line;
  for (std::size_t number = 1; std::getline(list, line); ++number) {
    const std::string_view text = trimmed(std::string_view(line).substr(0, line.find('#')));
    if (text.empty()) {
      continue;
    }
    const std::string where = "--mac-file " + name + ": line " + std::to_string(number) + ": ";
    const auto mac = parseMac(text);
    if (!mac) {
      return MacListProblem{where + "'" + std::string(text) +
                                "' is no MAC address (six two-digit hexadecimal numbers " +
                                "joined by '-' or ':')",
                            true};
    }
    if (std::find(macs.begin(), macs.end(), *mac) != macs.end()) {
      return MacListProblem{where + hyphenatedHex(*mac) + " is named twice", true};
    }
    macs.push_back(*mac);
  }
  if (list.bad()) {
    return MacListProblem{"--mac-file: cannot read " + name + ": a read failed", false};
  }
  return std::nullopt;
}

std::optional<MacListProblem> addMacFile(const std::string& path, std::istream& standardInput,
                                         std::vector<MacAddress>& macs) {
  if (path == "-") {
    return addMacList(standardInput, "-", macs);
  }
  std::ifstream file(path);
  if (!file) {
    return MacListProblem{"--mac-file: cannot open " + path + ": " + std::strerror(errno), false};
  }
  return addMacList(file, path, macs);
}

}  // namespace ktu::fleet

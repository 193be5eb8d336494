#include "fleet/mac-file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>
#include <unordered_set>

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

// A MAC as one number, for a set that finds it in constant time: a list of
// a hundred thousand MACs is checked as fast as it is read.
std::uint64_t keyOf(const MacAddress& mac) {
  std::uint64_t key = 0;
  for (const std::uint8_t byte : mac) {
    key = (key << 8U) | byte;
  }
  return key;
}

// What Windows' Notepad and others put at the start of a UTF-8 file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::optional<MacListProblem> addMacList(std::istream& list, const std::string& name,
                                         std::vector<MacAddress>& macs) {
  std::unordered_set<std::uint64_t> named;
  named.reserve(macs.size());
  for (const MacAddress& mac : macs) {
    named.insert(keyOf(mac));
  }
  std::string line;
  for (std::size_t number = 1; std::getline(list, line); ++number) {
    std::string_view whole = line;
    if (number == 1 && whole.starts_with(kByteOrderMark)) {
      whole.remove_prefix(kByteOrderMark.size());
    }
    const std::string_view text = trimmed(whole.substr(0, whole.find('#')));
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
    if (!named.insert(keyOf(*mac)).second) {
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

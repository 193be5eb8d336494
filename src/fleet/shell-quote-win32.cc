#include <algorithm>

#include "fleet/shell-quote.h"

namespace ktu::fleet {

std::string shellQuoted(std::string_view word) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("%+-./:=_\\").find(c) != std::string_view::npos;
  };
  if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) {
    return std::string(word);
  }
  // PowerShell's single quotes expand nothing; a quote inside is doubled.
  // Its typographic quotes count as quotes too.
  std::string quoted = "'";
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    quoted += c;
    if (c == '\'') {
      quoted += '\'';
    }
    // U+2018 to U+201B, E2 80 98 to E2 80 9B in UTF-8: doubled as well.
    if (c == '\xE2' && i + 2 < word.size() && word[i + 1] == '\x80' && word[i + 2] >= '\x98' &&
        word[i + 2] <= '\x9B') {
      quoted += word.substr(i + 1, 2);
      quoted += word.substr(i, 3);
      i += 2;
    }
  }
  return quoted + "'";
}

}  // namespace ktu::fleet

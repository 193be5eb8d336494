#include "shell/completion.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "console/console.h"
#include "receiver/firmware-upload.h"
#include "shell/shell.h"

namespace ktu {
namespace {

// A candidate is the whole word it would make; `shown` is what a listing
// calls it.
struct Candidate {
  std::string word;
  std::string shown;
  bool finished;   // nothing can follow: a separator goes after it
  bool preferred;  // completed from before the others
};

std::string folded(std::string_view word) {
  std::string text(word);
  foldToLowerCase(text);
  return text;
}

std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t k = 0;
  while (k < text.size()) {
    while (k < text.size() && isWhiteSpace(static_cast<unsigned char>(text[k]))) {
      ++k;
    }
    const std::size_t start = k;
    while (k < text.size() && !isWhiteSpace(static_cast<unsigned char>(text[k]))) {
      ++k;
    }
    if (k > start) {
      words.push_back(text.substr(start, k - start));
    }
  }
  return words;
}

// The shell folds what it reads to lower case, so any case matches.
std::vector<Candidate> commandWords(std::string_view typed) {
  const std::string prefix = folded(typed);
  std::vector<Candidate> found;
  for (const ShellCommand& command : commandTable()) {
    if (command.word.starts_with(prefix)) {
      found.push_back({std::string(command.word), std::string(command.word), true, false});
    }
  }
  return found;
}

// What ends a folder's name in a path: on Windows a backslash too, and a
// folder completed gets the platform's own.
constexpr bool kBackslashSeparates = std::filesystem::path::preferred_separator == L'\\';
constexpr std::string_view kSeparators = kBackslashSeparates ? "/\\" : "/";
constexpr char kFolderEnd = kBackslashSeparates ? '\\' : '/';

// The line is UTF-8, and so are the names offered: on Windows a name that
// the ANSI code page cannot hold is still one.
std::filesystem::path pathOf(std::string_view text) {
  return {std::u8string(text.begin(), text.end())};
}

std::string textOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// Names that the console could read back as one word; images (".bin") come
// first, since load takes nothing else.
std::vector<Candidate> fileNames(std::string_view typed) {
  const std::size_t slash = typed.find_last_of(kSeparators);
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : typed.substr(0, slash + 1);
  const std::string_view start = typed.substr(folder.size());
  std::error_code error;
  std::filesystem::directory_iterator entries(folder.empty() ? "." : pathOf(folder), error);
  std::vector<Candidate> images;
  std::vector<Candidate> others;
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = textOf(entries->path().filename());
    if (!name.starts_with(start) || (name.starts_with('.') && !start.starts_with('.')) ||
        std::any_of(name.begin(), name.end(),
                    [](char c) { return isWhiteSpace(static_cast<unsigned char>(c)); })) {
      continue;
    }
    std::error_code notFollowed;
    const bool isFolder = entries->is_directory(notFollowed);
    const bool isImage = isImageName(name);
    std::string shown = name;
    if (isFolder) {
      shown += kFolderEnd;
    }
    std::string word(folder);
    word += shown;
    (isImage ? images : others).push_back({word, shown, !isFolder, isImage});
  }
  const auto byWord = [](const Candidate& a, const Candidate& b) { return a.word < b.word; };
  std::sort(images.begin(), images.end(), byWord);
  std::sort(others.begin(), others.end(), byWord);
  images.insert(images.end(), others.begin(), others.end());
  return images;
}

std::size_t commonLength(std::string_view a, std::string_view b) {
  const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return static_cast<std::size_t>(mismatch.first - a.begin());
}

// Types what the preferred candidates share, or all of them where none is
// preferred; lists them all when that is nothing more than was typed.
Completion decide(std::string_view typed, const std::vector<Candidate>& candidates) {
  std::vector<Candidate> group;
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(group),
               [](const Candidate& candidate) { return candidate.preferred; });
  if (group.empty()) {
    group = candidates;
  }
  if (group.empty()) {
    return {};
  }
  if (group.size() == 1) {
    const Candidate& only = group.front();
    const std::size_t typedLength = std::min(typed.size(), only.word.size());
    return {only.word.substr(typedLength) + (only.finished ? " " : ""), {}};
  }
  std::size_t shared = group.front().word.size();
  for (const Candidate& candidate : group) {
    shared = std::min(shared, commonLength(group.front().word, candidate.word));
  }
  if (shared > typed.size()) {
    return {group.front().word.substr(typed.size(), shared - typed.size()), {}};
  }
  Completion listing;
  for (const Candidate& candidate : candidates) {
    listing.choices.push_back(candidate.shown);
  }
  return listing;
}

}  // namespace

Completion completeCommandLine(std::string_view lineBeforeCursor) {
  const std::vector<std::string_view> words = wordsOf(lineBeforeCursor);
  const bool inWord = !lineBeforeCursor.empty() &&
                      !isWhiteSpace(static_cast<unsigned char>(lineBeforeCursor.back()));
  const std::string_view typed = inWord ? words.back() : std::string_view();
  const std::size_t wordsBefore = words.size() - (inWord ? 1 : 0);
  if (wordsBefore == 0) {
    return decide(typed, commandWords(typed));
  }
  if (folded(words[wordsBefore - 1]) == "load") {
    return decide(typed, fileNames(typed));
  }
  return {};
}

}  // namespace ktu

// White-space-delimited words found by index over the whole input, to hold
// the console's word reading against.
#pragma once

#include <cstddef>
#include <string_view>

namespace ktu::fuzz {

class WordSplitter {
 public:
  explicit WordSplitter(std::string_view text) : text_(text) {}

  // The next word, or an empty view at the end of the input.
  std::string_view next() {
    while (at_ < text_.size() && isBlank(text_[at_])) {
      ++at_;
    }
    const std::size_t from = at_;
    while (at_ < text_.size() && !isBlank(text_[at_])) {
      ++at_;
    }
    return text_.substr(from, at_ - from);
  }

  // Everything behind the last word found, the blank that ended it included.
  std::string_view unread() const { return text_.substr(at_); }

 private:
  static bool isBlank(char c) {
    return std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace ktu::fuzz

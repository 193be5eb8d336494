// Word reading over arbitrary console input. Input: the longest word kept
// (1 byte), how many words to read (1 byte), then the console input.

#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz-support.h"
#include "word-splitter.h"

// Runs Console::readWord and WordSplitter side by side over the same text, comparing kind and text
// word by word, then what both leave unread. The two must advance in step, one call each per
// round.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ktu;
  using fuzz::check;
  using Kind = Console::Word::Kind;
  const std::span<const std::uint8_t> input(data, size);
  if (input.size() < 2) {
    return 0;
  }
  const std::size_t maxLength = input[0];
  const std::size_t wanted = input[1];
  const std::string_view text = fuzz::asText(input.subspan(2));

  auto console = fuzz::stringConsole(text);
  fuzz::WordSplitter words(text);
  for (std::size_t n = 0; n < wanted; ++n) {
    const Console::Word got = console.readWord(maxLength);
    const std::string_view expected = words.next();
    // An empty view from the splitter means no word is left, so the console must report the end
    // too.
    if (expected.empty()) {
      check(got.kind == Kind::kEnd && got.text.empty(), "the end of the input");
      break;
    }
    // With a limit of 4, "status" must come back as kTooLong with the text "stat".
    check(got.kind == (expected.size() > maxLength ? Kind::kTooLong : Kind::kWord), "word kind");
    check(got.text == expected.substr(0, maxLength), "word text, cut to the longest kept");
  }
  check(console.rest() == words.unread(), "what stays unread");
  return 0;
}

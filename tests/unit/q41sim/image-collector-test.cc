// The simulated receiver's rule for firmware blocks: each must continue the
// image, or be refused and change nothing.
#include "image-collector.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace q41sim {
namespace {

using Verdict = ImageCollector::Verdict;

struct Block {
  std::uint16_t session;
  std::uint16_t sequence;
  std::size_t size;  // data bytes, all equal to the low byte of the sequence
};

struct Case {
  const char* what;
  std::vector<Block> blocks;
  std::vector<Verdict> strict;   // the careful receiver's answers
  std::vector<Verdict> lenient;  // with --lenient-sequence
  std::size_t imageBytes;        // what the strict receiver holds at the end
};

class ImageCollectorTest : public ::testing::TestWithParam<Case> {};

// Feeds the blocks in order to a fresh collector and returns its verdicts, so no image carries
// over between the strict and the lenient run. When bytes is not null it receives the size of the
// image held at the end; the log text is thrown away.
std::vector<Verdict> take(const std::vector<Block>& blocks, bool lenient, std::size_t* bytes) {
  std::ostringstream logged;
  WireLog log(logged);
  ImageCollector images({}, lenient, log);
  std::vector<Verdict> verdicts;
  for (const Block& block : blocks) {
    const std::vector<std::uint8_t> data(block.size, static_cast<std::uint8_t>(block.sequence));
    // The word count stays 0 even for 1024 data bytes and such blocks are still taken, so the
    // verdict does not rest on it.
    verdicts.push_back(images.take({block.session, block.sequence, 0}, data));
  }
  if (bytes != nullptr) {
    *bytes = images.image().size();
  }
  return verdicts;
}

TEST_P(ImageCollectorTest, AnswersEachBlock) {
  const Case& c = GetParam();
  std::size_t bytes = 0;
  EXPECT_EQ(take(c.blocks, false, &bytes), c.strict);
  EXPECT_EQ(bytes, c.imageBytes);
  // Null because Case holds an image size for the strict run only.
  EXPECT_EQ(take(c.blocks, true, nullptr), c.lenient);
}

constexpr auto kTaken = Verdict::kTaken;
constexpr auto kLast = Verdict::kLast;
constexpr auto kRefused = Verdict::kRefused;

// Fewer than 1024 bytes end an image, and sequence 0 begins a new one in both modes. In the strict
// gap row, block 2 is refused and adds nothing, so block 1 still fits and the image is 1024 + 5 =
// 1029 bytes. In the repeat row the second block 0 restarts the image, while the second block 1 is
// refused, leaving 2048.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ImageCollectorTest,
    ::testing::Values(Case{"in order",
                           {{7, 0, 1024}, {7, 1, 1024}, {7, 2, 5}},
                           {kTaken, kTaken, kLast},
                           {kTaken, kTaken, kLast},
                           2053},
                      Case{"a gap",
                           {{7, 0, 1024}, {7, 2, 1024}, {7, 1, 5}},
                           {kTaken, kRefused, kLast},
                           {kTaken, kTaken, kLast},
                           1029},
                      Case{"a repeat",
                           {{7, 0, 1024}, {7, 0, 1024}, {7, 1, 1024}, {7, 1, 1024}},
                           {kTaken, kTaken, kTaken, kRefused},
                           {kTaken, kTaken, kTaken, kTaken},
                           2048},
                      Case{"another session midway",
                           {{7, 0, 1024}, {8, 1, 1024}, {7, 1, 1024}},
                           {kTaken, kRefused, kTaken},
                           {kTaken, kTaken, kTaken},
                           2048},
                      Case{"sequence 0 starts anew",
                           {{7, 0, 1024}, {7, 1, 1024}, {9, 0, 3}},
                           {kTaken, kTaken, kLast},
                           {kTaken, kTaken, kLast},
                           3},
                      Case{"no image begun", {{7, 4, 1024}}, {kRefused}, {kTaken}, 0}),
    [](const auto& param) {
      // gtest allows just letters, digits and underscores in a parameter name, so the spaces must
      // go. The names must also stay unique afterwards.
      std::string name = param.param.what;
      std::erase(name, ' ');
      std::erase(name, '0');
      return name;
    });

}  // namespace
}  // namespace q41sim

// load's image: ktu's rules for reading it, and the plan shown.
#include "fleet/image.h"

#include <gtest/gtest.h>

#include <array>

#include <string>

#include "temp-folder.h"

namespace ktu::fleet {
namespace {

// Tests on this fixture read real files: write makes one and returns the path to read it by.
class ImageTest : public TempFolderTest {};

TEST_F(ImageTest, ReadsAWholeImageUpToTheLimit) {
  // The smallest image, one full block and the largest size accepted; 65536 is refused in the next
  // test.
  for (const std::size_t size : {std::size_t{1}, std::size_t{1024}, std::size_t{65535}}) {
    std::string content(size, 'x');
    // A zero byte would end a C string early, and 0xff held in a signed char equals EOF, so both
    // must survive. At size 1 front and back are the same byte and 0xff wins.
    content.front() = '\x00';
    content.back() = '\xff';
    const ImageFile image = readImageFile(write("fw.bin", content));
    EXPECT_EQ(image.error, "") << size;
    EXPECT_EQ(std::string(image.bytes.begin(), image.bytes.end()), content) << size;
  }
}

TEST_F(ImageTest, RefusesWhatKtuRefusesAndAnEmptyImage) {
  struct Case {
    std::string name;
    std::string content;
    std::string error;  // after the path
  };
  // Each case breaks one rule only, so its error doesn't depend on the order of the checks. The
  // name check minds case.
  const auto cases = std::to_array<Case>({
      {"fw.img", "x", " has no \".bin\" in its name"},
      {"FW.BIN", "x", " has no \".bin\" in its name"},
      {"big.bin", std::string(65536, 'x'), " is larger than 65535 bytes"},
      {"empty.bin", "", " is empty: there is nothing to upload"},
  });
  for (const Case& c : cases) {
    const std::string path = write(c.name, c.content);
    const ImageFile image = readImageFile(path);
    EXPECT_EQ(image.error, "the image " + path + c.error);
    EXPECT_TRUE(image.bytes.empty()) << c.name;
  }
  // ".bin" anywhere in the name loads, as with ktu.
  EXPECT_EQ(readImageFile(write("fw.bin.old", "x")).error, "");
}

TEST_F(ImageTest, AMissingFileIsMissingWhateverItsName) {
  for (const char* name : {"gone.bin", "gone.txt"}) {
    // Nothing is written here. gone.txt also breaks the name rule, so this holds the failure to
    // open ahead of that rule.
    const std::string path = this->path(name);
    const ImageFile image = readImageFile(path);
    EXPECT_EQ(image.error.rfind("cannot open the image " + path + ": ", 0), 0U) << image.error;
  }
}

TEST(BlockCountTest, IsTheSizeInKibRoundedUp) {
  EXPECT_EQ(blockCount(1), 1U);
  EXPECT_EQ(blockCount(1023), 1U);
  EXPECT_EQ(blockCount(1024), 1U);
  EXPECT_EQ(blockCount(1025), 2U);
  // 65535 is 63 * 1024 + 1023, so the partial last block makes 64.
  EXPECT_EQ(blockCount(65535), 64U);
}

TEST(PlanTest, ShowsSizeBlocksAndDigest) {
  const std::array<std::uint8_t, 3> abc{'a', 'b', 'c'};
  const PlannedUpload planned = planUpload("abc.bin", abc);
  ASSERT_EQ(planned.error, "");
  EXPECT_EQ(planned.plan.bytes, 3U);
  EXPECT_EQ(planned.plan.blocks, 1U);
  EXPECT_EQ(planText(planned.plan),
            "abc.bin: 3 bytes, 1 block of 1024, SHA-256 "
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
}

}  // namespace
}  // namespace ktu::fleet

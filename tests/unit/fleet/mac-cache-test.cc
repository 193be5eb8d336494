// The file of heard MACs that the completion reads.
#include "fleet/mac-cache.h"

#include <gtest/gtest.h>

#include <vector>

#include "temp-folder.h"

namespace ktu::fleet {
namespace {

class MacCacheTest : public TempFolderTest {};

TEST_F(MacCacheTest, TheFileHoldsTheLastMacsHeardOnePerLine) {
  const std::filesystem::path file = std::filesystem::path(path("cache")) / "ktu" / "heard-macs";
  const std::vector<MacAddress> two = {{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x01},
                                       {0x00, 0x0a, 0xb5, 0xfe, 0xdc, 0xba}};
  ASSERT_TRUE(writeMacCache(file, two));  // the folders are made
  EXPECT_EQ(read("cache/ktu/heard-macs"), "00-0a-b5-00-00-01\n00-0a-b5-fe-dc-ba\n");
  ASSERT_TRUE(writeMacCache(file, std::vector<MacAddress>{}));  // replaced, not appended
  EXPECT_EQ(read("cache/ktu/heard-macs"), "");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
}

TEST_F(MacCacheTest, AFolderThatCannotBeMadeIsReportedAndNothingIsLeft) {
  write("plain", "a file where the folder would be");
  EXPECT_FALSE(writeMacCache(std::filesystem::path(path("plain")) / "ktu" / "heard-macs",
                             std::vector<MacAddress>{{0, 1, 2, 3, 4, 5}}));
  EXPECT_EQ(read("plain"), "a file where the folder would be");
}

}  // namespace
}  // namespace ktu::fleet

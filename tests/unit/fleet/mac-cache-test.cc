// The file of heard MACs that the completion reads.
#include "fleet/mac-cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "temp-folder.h"

namespace ktu::fleet {
namespace {

// Writes lists of heard MACs to a temporary folder and reads the bytes back: one MAC a line, a
// full replacement each time, and only the latest kept past the limit. A table of cases first
// plants a file, folder or link at the cache's name or its ".new" name, then checks the result and
// a bystander file. The step that makes a new file is also tested by itself, for refusing a name
// already taken.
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
  // A plain file stands where a parent folder is needed, so the folders below it cannot be made.
  write("plain", "a file where the folder would be");
  EXPECT_FALSE(writeMacCache(std::filesystem::path(path("plain")) / "ktu" / "heard-macs",
                             std::vector<MacAddress>{{0, 1, 2, 3, 4, 5}}));
  EXPECT_EQ(read("plain"), "a file where the folder would be");
}

TEST_F(MacCacheTest, KeepsTheLatestMacsHeardAtMost) {
  std::vector<MacAddress> heard;
  // The index goes into the last two bytes, high byte first, so each MAC shows its place in the
  // list. Index 500 is 0x01f4, the first one kept; the last, 0x09f3, is 2547, which fits a limit
  // of 2048 plus the 500 extra.
  for (std::size_t i = 0; i < kMostCachedMacs + 500; ++i) {
    heard.push_back(
        {0x02, 0, 0, 0, static_cast<std::uint8_t>(i >> 8U), static_cast<std::uint8_t>(i & 0xffU)});
  }
  const std::filesystem::path file = path("heard-macs");
  ASSERT_TRUE(writeMacCache(file, heard));
  const std::string kept = read("heard-macs");
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), static_cast<long>(kMostCachedMacs));
  // The first 500 heard are left out; the last heard is the last line.
  EXPECT_EQ(kept.substr(0, 18), "02-00-00-00-01-f4\n");
  EXPECT_EQ(kept.substr(kept.size() - 18), "02-00-00-00-09-f3\n");
}

// What may be at the cache's names before a list writes it: the file is
// written all the same, or not at all, and nothing else is touched.
enum class Planted { kLinkToVictim, kDanglingLink, kFile, kFolder };

struct PlantedCase {
  const char* what;
  const char* name;  // under the cache's folder
  Planted planted;
  bool written;  // whether the cache is written
};

class PlantedTest : public MacCacheTest {
 protected:
  // Runs the cases whose kind `links` says: a system that makes no
  // symbolic link (Wine's) runs those without.
  void runCases(std::span<const PlantedCase> cases, bool links) {
    const std::vector<MacAddress> one = {{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x01}};
    for (const PlantedCase& c : cases) {
      SCOPED_TRACE(c.what);
      // Each case gets a folder of its own, cache1, cache2 and so on, so nothing planted by one is
      // met by the next. The victim lies beside that folder, not in it.
      const std::string folder = "cache" + std::to_string(++row_);
      const std::filesystem::path ktu = std::filesystem::path(path(folder)) / "ktu";
      std::filesystem::create_directories(ktu);
      const std::string victim = write(folder + "-victim", "someone else's file\n");
      const std::filesystem::path at = ktu / c.name;
      // Stays clear for a planted file or folder, so only the link cases can skip or stop at the
      // checks below.
      std::error_code made;
      switch (c.planted) {
        case Planted::kLinkToVictim:
          std::filesystem::create_symlink(victim, at, made);
          break;
        case Planted::kDanglingLink:
          std::filesystem::create_symlink(path(folder + "-nowhere"), at, made);
          break;
        case Planted::kFile:
          write(folder + "/ktu/" + c.name, "left by a crash\n");
          break;
        case Planted::kFolder:
          // With something inside, the folder cannot be taken away by a plain remove, as an empty
          // one could.
          std::filesystem::create_directories(at / "inside");
          break;
      }
      if (links && made == std::errc::function_not_supported) {
        // This returns from runCases only, not from the test that called it, so a caller with more
        // to do must ask IsSkipped() itself.
        GTEST_SKIP() << "this system makes no symbolic links";
      }
      ASSERT_FALSE(made) << made.message();
      EXPECT_EQ(writeMacCache(ktu / "heard-macs", one), c.written);
      EXPECT_EQ(read(folder + "-victim"), "someone else's file\n");
      EXPECT_FALSE(std::filesystem::exists(path(folder + "-nowhere")));
      if (c.written) {
        // Reading through a link could give the right text too, so the name itself is checked.
        EXPECT_FALSE(std::filesystem::is_symlink(ktu / "heard-macs"));
        EXPECT_EQ(read(folder + "/ktu/heard-macs"), "00-0a-b5-00-00-01\n");
        // symlink_status does not follow links; exists() on the path alone would miss a dangling
        // link still there.
        EXPECT_FALSE(
            std::filesystem::exists(std::filesystem::symlink_status(ktu / "heard-macs.new")));
      }
    }
  }

 private:
  int row_ = 0;
};

TEST_F(PlantedTest, WhatIsLeftAtItsNamesIsReplacedOrRefused) {
  runCases(std::to_array<PlantedCase>({
               {"a file left at the new file's name", "heard-macs.new", Planted::kFile, true},
               {"a folder at the new file's name", "heard-macs.new", Planted::kFolder, false},
               {"a folder at the cache's name", "heard-macs", Planted::kFolder, false},
           }),
           false);
}

TEST_F(PlantedTest, ALinkPlantedAtItsNamesIsNeverFollowed) {
  runCases(std::to_array<PlantedCase>({
               {"a link at the new file's name", "heard-macs.new", Planted::kLinkToVictim, true},
               {"a dangling link there", "heard-macs.new", Planted::kDanglingLink, true},
               {"a link at the cache's name", "heard-macs", Planted::kLinkToVictim, true},
           }),
           true);
  if (IsSkipped()) {
    return;
  }
  // One planted again between the removal and the making: refused, and
  // its target not made.
  std::error_code made;
  std::filesystem::create_symlink(path("nowhere"), path("dangling"), made);
  ASSERT_FALSE(made) << made.message();
  // exists() follows the link and finds nothing, so asking first would not be enough: the making
  // itself has to fail on a taken name.
  EXPECT_FALSE(writeNewFile(path("dangling"), "three\n"));
  EXPECT_FALSE(std::filesystem::exists(path("nowhere")));
}

TEST_F(MacCacheTest, ANewFileIsMadeOnlyWhereNothingIs) {
  const std::filesystem::path fresh = path("fresh");
  EXPECT_TRUE(writeNewFile(fresh, "one\n"));
  EXPECT_EQ(read("fresh"), "one\n");
  EXPECT_FALSE(writeNewFile(fresh, "two\n"));  // there already
  EXPECT_EQ(read("fresh"), "one\n");
}

}  // namespace
}  // namespace ktu::fleet

// --mac-file's list: what it takes, and the line each fault is named by.
#include "fleet/mac-file.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "temp-folder.h"

namespace ktu::fleet {
namespace {

constexpr MacAddress kMacA{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x01};
constexpr MacAddress kMacB{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x02};
constexpr MacAddress kMacC{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

struct ListCase {
  std::string list;
  std::vector<MacAddress> before;  // from --mac
  std::vector<MacAddress> after;   // when taken
  std::string cause;               // when refused: found in the cause
};

TEST(MacListTest, TakesOneMacALineAndNamesTheFirstBadLine) {
  const auto cases = std::to_array<ListCase>({
      {"00-0a-b5-00-00-01\n00:0A:B5:00:00:02\n", {}, {kMacA, kMacB}, ""},
      // Blank lines, comments, blanks around, Windows line ends, no last end.
      {"# site 4\n\n  00-0a-b5-00-00-02  # rack 1\r\n\t\r\naa-bb-cc-dd-ee-ff",
       {},
       {kMacB, kMacC},
       ""},
      {"", {}, {}, ""},
      {"# none yet\n", {kMacA}, {kMacA}, ""},
      // Behind those of --mac, in the file's order.
      {"aa-bb-cc-dd-ee-ff\n00-0a-b5-00-00-02\n", {kMacA}, {kMacA, kMacC, kMacB}, ""},
      {"00-0a-b5-00-00-01\n\nrx-2\n", {}, {}, "--mac-file site: line 3: 'rx-2' is no MAC"},
      {"00-0a-b5-00-00-01,00-0a-b5-00-00-02\n", {}, {}, "line 1: '00-0a-b5-00-00-01,"},
      {"00-0a-b5-00-00-01 00-0a-b5-00-00-02\n", {}, {}, "line 1: "},
      {"00-0a-b5-00-00-02\n# again:\n00:0a:b5:00:00:02\n",
       {},
       {},
       "line 3: 00-0a-b5-00-00-02 is named twice"},
      {"00-0a-b5-00-00-01\n", {kMacA}, {}, "line 1: 00-0a-b5-00-00-01 is named twice"},
      // MACs that differ in one byte each are all different.
      {"01-00-00-00-00-00\n00-00-00-00-00-01\n00-01-00-00-00-00\n",
       {},
       {{1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 0}},
       ""},
      // A byte order mark, as Notepad writes one, opens the file only.
      {"\xEF\xBB\xBF"
       "00-0a-b5-00-00-01\r\n",
       {},
       {kMacA},
       ""},
      {"\xEF\xBB\xBF# site 4\n00-0a-b5-00-00-02\n", {}, {kMacB}, ""},
      {"00-0a-b5-00-00-01\n\xEF\xBB\xBF"
       "00-0a-b5-00-00-02\n",
       {},
       {},
       "line 2: "},
  });
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.list);
    std::istringstream list(c.list);
    std::vector<MacAddress> macs = c.before;
    const auto problem = addMacList(list, "site", macs);
    if (c.cause.empty()) {
      EXPECT_FALSE(problem) << problem->cause;
      EXPECT_EQ(macs, c.after);
    } else {
      ASSERT_TRUE(problem);
      EXPECT_TRUE(problem->badLine);
      EXPECT_NE(problem->cause.find(c.cause), std::string::npos) << problem->cause;
    }
  }
}

class MacFileTest : public TempFolderTest {};

TEST_F(MacFileTest, ReadsTheFileOrStandardInput) {
  std::istringstream standardInput("00-0a-b5-00-00-02\n");
  std::vector<MacAddress> macs;
  EXPECT_FALSE(addMacFile(write("site.macs", "00-0a-b5-00-00-01\n"), standardInput, macs));
  EXPECT_FALSE(addMacFile("-", standardInput, macs));
  EXPECT_EQ(macs, (std::vector<MacAddress>{kMacA, kMacB}));

  const auto missing = addMacFile(path("none.macs"), standardInput, macs);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->badLine);
  EXPECT_EQ(missing->cause.rfind("--mac-file: cannot open " + path("none.macs") + ": ", 0), 0U)
      << missing->cause;
}

}  // namespace
}  // namespace ktu::fleet

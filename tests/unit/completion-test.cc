#include "shell/completion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ktu {
namespace {

namespace fs = std::filesystem;

// Windows takes a backslash between folders too, and ends a completed
// folder's name with one; elsewhere a backslash is part of a name.
constexpr bool kWindows = fs::path::preferred_separator == L'\\';
constexpr char kFolderEnd = kWindows ? '\\' : '/';

// A folder of files to complete, made the work folder for the test.
class FileCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("ktu-complete-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(folder_ / "sub");
    for (const char* name : {"fw-1.bin", "fw-2.bin", "fw-notes.txt", "image.bin.old", "other.txt",
                             ".hidden.bin", "with space.bin", "sub/deep.bin"}) {
      std::ofstream(folder_ / name) << "x";
    }
    previous_ = fs::current_path();
    fs::current_path(folder_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(folder_);
  }

  fs::path folder_;
  fs::path previous_;
};

struct Case {
  const char* line;
  std::string insertion;
  std::vector<std::string> choices;
};

void expectCompletions(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Completion completion = completeCommandLine(c.line);
    EXPECT_EQ(completion.insertion, c.insertion) << '"' << c.line << '"';
    EXPECT_EQ(completion.choices, c.choices) << '"' << c.line << '"';
  }
}

TEST(CommandCompletion, WordsAtTheStartOfTheLineInTheTablesSpelling) {
  expectCompletions({
      {"",
       "",
       {"mac", "ip", "help", "load", "erase", "eraseconfig", "run", "status", "ipconfig", "arp",
        "exit"}},
      {"sta", "tus ", {}},
      {"STA", "tus ", {}},  // the shell folds case, so any case matches
      {"  he", "lp ", {}},
      {"status", " ", {}},
      {"era", "se", {}},
      {"erase", "", {"erase", "eraseconfig"}},
      {"e", "", {"erase", "eraseconfig", "exit"}},
      {"i", "p", {}},
      {"xyz", "", {}},
      {"help sta", "", {}},  // only the first word of the line
      {"status ", "", {}},
  });
}

TEST_F(FileCompletion, NamesAfterLoadWithImagesFirst) {
  expectCompletions({
      // Images are completed from before the other names; hidden names and
      // names with blanks, which cannot be read as one word, are left out.
      {"load ",
       "",
       {"fw-1.bin", "fw-2.bin", "image.bin.old", "fw-notes.txt", "other.txt",
        std::string("sub") + kFolderEnd}},
      {"load fw", "-", {}},
      {"load fw-", "", {"fw-1.bin", "fw-2.bin", "fw-notes.txt"}},
      {"load fw-n", "otes.txt ", {}},
      {"LOAD i", "mage.bin.old ", {}},
      {"status load o", "ther.txt ", {}},
      {"load s", std::string("ub") + kFolderEnd, {}},
      {"load sub/", "deep.bin ", {}},
      {"load sub\\", kWindows ? "deep.bin " : "", {}},
      {"load sub\\d", kWindows ? "eep.bin " : "", {}},
      {"load .h", "idden.bin ", {}},
      {"load nowhere/", "", {}},
      {"load q", "", {}},
      {"load fw-1.bin o", "", {}},  // a second word is no file name of load
  });
  const std::string absolute = (folder_ / "sub" / "d").string();
  EXPECT_EQ(completeCommandLine("load " + absolute).insertion, "eep.bin ");
}

// The line is UTF-8; on Windows a name that the ANSI code page cannot hold
// is completed too.
TEST_F(FileCompletion, NamesInUtf8) {
  std::ofstream(folder_ / fs::path(u8"\u0436-image.bin")) << "x";
  expectCompletions({{"load \xd0\xb6", "-image.bin ", {}}});
}

}  // namespace
}  // namespace ktu

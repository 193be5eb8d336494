// A folder of the test's own under the system's temporary folder, removed
// with everything in it when the fixture ends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace ktu::fleet {

// Gives each test a new, empty folder with helpers to write and read files in it by name. SetUp
// must have run before the helpers are used, since they build their paths from the folder it made.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
      const auto candidate = base / ("ktu-fleet-test-" + std::to_string(random()));
      // False when the name is already taken, so a folder that exists is never adopted, nor later
      // removed by TearDown; another number is tried instead.
      if (std::filesystem::create_directory(candidate)) {
        folder_ = candidate;
      }
    }
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  std::string write(const std::string& name, const std::string& content) const {
    // Binary, as in read(), so that line ends stay the same bytes on Windows.
    std::ofstream file(folder_ / name, std::ios::binary);
    file << content;
    return path(name);
  }

  std::string read(const std::string& name) const {
    std::ifstream file(folder_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace ktu::fleet

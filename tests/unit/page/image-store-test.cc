/*
 * Adds images to an ImageStore and checks the JSON answers, then looks the images up by the ids
 * the store gives out, which count up from image-1.
 */
#include "page/image-store.h"

#include <gtest/gtest.h>

#include <array>

#include <string>

namespace ktu::page {
namespace {

TEST(ImageStoreTest, AnImageIsCheckedWithLoadsRules) {
  struct Case {
    const char* name;
    std::string body;
    unsigned status;
    const char* says;  // part of the answer
  };
  // Names arrive percent-encoded and are judged after decoding: "..%2Fetc%2Fx.bin" is refused for
  // the slashes it turns into. "fw%2.bin" holds a broken escape and is treated as if no name had
  // been given. 65536 bytes is one more than the limit.
  const auto cases = std::to_array<Case>({
      {"fw.bin", std::string(2048, 'x'), 201, R"("blocks":2)"},
      {"fw%20v2.bin", "x", 201, R"("name":"fw v2.bin")"},
      {"fw.hex", "x", 400, R"(has no \".bin\" in its name)"},
      {"fw.bin", "", 400, "is empty: there is nothing to upload"},
      {"fw.bin", std::string(65536, 'x'), 400, "is larger than 65535 bytes"},
      {"", "x", 400, "needs its name"},
      {"..%2Fetc%2Fx.bin", "x", 400, "is not a file's name"},
      {"C:%5Cx.bin", "x", 400, "is not a file's name"},
      {"fw%0A.bin", "x", 400, "is not a file's name"},
      {"fw%2.bin", "x", 400, "needs its name"},
  });
  for (const Case& c : cases) {
    // A new store for each case, so no image carries over from one to the next.
    ImageStore store;
    const ApiAnswer answer = store.add(c.name, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_NE(answer.json.find(c.says), std::string::npos) << c.name << ": " << answer.json;
  }
}

TEST(ImageStoreTest, TheDigestIsTheImagesAndTheIdFindsIt) {
  ImageStore store;
  const ApiAnswer answer = store.add("a.bin", "abc");
  // SHA-256 of "abc", from its standard.
  EXPECT_NE(answer.json.find("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
            std::string::npos);
  const auto image = store.find("image-1");
  ASSERT_TRUE(image);
  EXPECT_EQ(std::string(image->bytes.begin(), image->bytes.end()), "abc");
  EXPECT_FALSE(store.find("image-2"));
}

TEST(ImageStoreTest, TheOldestImageGoesFirst) {
  ImageStore store;
  // The <= adds one image more than the store keeps, so exactly the first has to go and the second
  // becomes the oldest.
  for (std::size_t i = 0; i <= kMostImagesKept; ++i) {
    ASSERT_EQ(store.add("a.bin", "x").status, 201U);
  }
  EXPECT_FALSE(store.find("image-1"));
  EXPECT_TRUE(store.find("image-2"));
}

}  // namespace
}  // namespace ktu::page

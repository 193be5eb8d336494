// SHA-256 against the published test vectors, typed out from them.
#include "fleet/sha256.h"

#include <gtest/gtest.h>

#include <array>

#include <string>
#include <string_view>

#include "fleet/text-output.h"

namespace ktu::fleet {
namespace {

// Hashes each text in one sha256 call and compares the digest, as lower-case hex, with the one in
// the table. A hash that gives no result becomes "(failed)", which equals no expected digest, so
// it shows up as an ordinary mismatch.
std::string digestOf(std::string_view text) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): text as bytes
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto digest = sha256({bytes, text.size()});
  return digest ? lowerHex(*digest) : "(failed)";
}

TEST(Sha256Test, GivesThePublishedDigests) {
  struct Case {
    std::string text;
    std::string_view digest;
  };
  const auto cases = std::to_array<Case>({
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  });
  for (const Case& c : cases) {
    // The message is cut to 60 characters so that a mismatch on the million-letter text does not
    // flood the log.
    EXPECT_EQ(digestOf(c.text), c.digest) << c.text.substr(0, 60);
  }
}

}  // namespace
}  // namespace ktu::fleet

// The requests' table against the protocol's tables of ports, messages and
// reply codes (written out here, not taken from the code).
#include "receiver/request-table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "receiver/requests.h"

namespace ktu {
namespace {

// The names serve only the failure messages. The switch has no default, so a compiler that checks
// switches over enums can point out a request added without a name.
const char* nameOf(Request request) {
  switch (request) {
    case Request::kErase:
      return "erase";
    case Request::kEraseConfig:
      return "eraseconfig";
    case Request::kRun:
      return "run";
    case Request::kSetMac:
      return "set-MAC";
    case Request::kSetIp:
      return "set-IP";
    case Request::kLoadBlock:
      return "block";
  }
  // Reached only by a value that is none of the enumerators; without it the function could end
  // without returning a value.
  return "?";
}

struct WireCase {
  Request request;
  std::uint16_t port;
  RequestArguments arguments;
  std::vector<std::uint8_t> wire;
};

// The three requests without arguments carry their own port number as the message, high byte
// first: 6487 is 0x1957, so erase sends 0x19 0x57. The block row shows the same byte order in its
// arguments: 0x1234 becomes 0x12 0x34 and 2 becomes 0x00 0x02, with the data bytes following
// unchanged.
TEST(RequestTableTest, EachRequestGoesToItsPortWithItsMessage) {
  constexpr std::array<std::uint8_t, 3> kData{0xAA, 0xBB, 0xCC};
  const std::vector<WireCase> cases{
      {Request::kErase, 6487, {}, {0x19, 0x57}},
      {Request::kEraseConfig, 6492, {}, {0x19, 0x5C}},
      {Request::kRun, 6488, {}, {0x19, 0x58}},
      {Request::kSetMac,
       6485,
       macArgument({0x00, 0x0A, 0xB5, 0x01, 0x02, 0xFF}),
       {0x00, 0x0A, 0xB5, 0x01, 0x02, 0xFF}},
      {Request::kSetIp, 6491, addressArgument({10, 0, 0, 44}), {10, 0, 0, 44}},
      {Request::kLoadBlock,
       6486,
       blockArguments(0x1234, 2, kData),
       {0x12, 0x34, 0x00, 0x02, 0x00, 0x01, 0xAA, 0xBB, 0xCC}},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(nameOf(c.request));
    EXPECT_EQ(rowOf(c.request).port, c.port);
    std::array<std::uint8_t, MAX_BLOCK_PAYLOAD> payload{};
    const std::size_t length = writeRequest(payload, c.request, c.arguments);
    // Only the first `length` bytes are compared, so a wrong length fails as surely as a wrong
    // byte. The parentheses matter: with braces the two iterators would become the elements of the
    // vector.
    EXPECT_EQ(std::vector(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length)),
              c.wire);
  }
}

struct VerdictCase {
  Request request;
  std::uint16_t code;
  ReplyVerdict::End end;
  // The default lets the rows that expect no refusal leave this out; the test doesn't read it for
  // them.
  ReplyRefusal refusal = ReplyRefusal::kDownloadFailed;  // kRefused only
};

// A code has no meaning without its request: 8008 is success for erase but confirms nothing for
// eraseconfig, and 0 ends run and set-MAC well but leaves erase and a block unconfirmed.
TEST(JudgeReplyTest, FollowsEachRequestsTable) {
  using enum ReplyVerdict::End;
  using enum ReplyRefusal;
  const auto cases = std::to_array<VerdictCase>({
      {Request::kErase, 8008, kDone},
      {Request::kErase, 8015, kNotConfirmed},
      {Request::kErase, 8000, kNotConfirmed},
      {Request::kErase, 8009, kNotConfirmed},  // no refusal of erase
      {Request::kErase, 0, kNotConfirmed},
      {Request::kEraseConfig, 8015, kDone},
      {Request::kEraseConfig, 8008, kNotConfirmed},
      {Request::kEraseConfig, 9999, kNotConfirmed},
      {Request::kRun, 8009, kRefused, kNoApplication},
      {Request::kRun, 8010, kDone},
      {Request::kRun, 8008, kDone},
      {Request::kRun, 0, kDone},
      {Request::kSetMac, 8007, kRefused, kMacLocked},
      {Request::kSetMac, 8011, kRefused, kMacRejected},
      {Request::kSetMac, 8010, kDone},
      {Request::kSetMac, 8008, kDone},
      {Request::kSetMac, 0, kDone},
      // set-IP's answer is no verdict: who moved is its check.
      {Request::kSetIp, 0, kDone},
      {Request::kSetIp, 8007, kDone},
      {Request::kLoadBlock, 8000, kDone},
      {Request::kLoadBlock, 8001, kDone},
      {Request::kLoadBlock, 8002, kRefused, kDownloadFailed},
      {Request::kLoadBlock, 8013, kRefused, kDownloadFailed},
      {Request::kLoadBlock, 8010, kNotConfirmed},
      {Request::kLoadBlock, 0, kNotConfirmed},
  });
  for (const VerdictCase& c : cases) {
    const ReplyVerdict verdict = judgeReply(c.request, c.code);
    EXPECT_EQ(verdict.end, c.end) << nameOf(c.request) << " " << c.code;
    // For the other ends the row holds just the default refusal, so comparing it would test
    // nothing the table states.
    if (c.end == kRefused) {
      EXPECT_EQ(verdict.refusal, c.refusal) << nameOf(c.request) << " " << c.code;
    }
  }
}

TEST(DownloadFailure, CoversExactlyTheFailureCodes) {
  // As the protocol's table of reply codes lists them.
  constexpr std::array<std::uint16_t, 7> kFailures{8002, 8003, 8004, 8005, 8006, 8012, 8013};
  // The counter is wider than a code on purpose: a 16-bit one would wrap from 0xFFFF to 0 and the
  // loop would never end. Going through all 65536 values also covers the gap from 8007 to 8011,
  // whose codes are no download failures.
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
    const bool expected = std::find(kFailures.begin(), kFailures.end(), code) != kFailures.end();
    EXPECT_EQ(isDownloadFailure(static_cast<std::uint16_t>(code)), expected) << code;
  }
}

// `codes` holds the replies in the order they came, and `blocks` is how many the image needed; the
// two differ when an upload stopped early.
struct UploadCase {
  std::vector<std::uint16_t> codes;
  std::size_t blocks;
  bool succeeds;
};

// Three things must hold together: as many replies as blocks, each of them 8000 or 8001, and 8001
// as the last. {8000, 8001} for 3 blocks ends with the confirmation but is one reply short. No
// replies for 0 blocks also fails, though the counts agree, because nothing was confirmed.
TEST(UploadSucceedsTest, NeedsEveryReplyAcceptedAndTheLastTheConfirmation) {
  const auto cases = std::to_array<UploadCase>({
      {{8001}, 1, true},
      {{8000, 8000, 8001}, 3, true},
      {{8000, 8001, 8001}, 3, true},   // an early 8001 is still an accepted block
      {{8000, 8000, 8000}, 3, false},  // the receiver never confirmed
      {{8000}, 1, false},
      {{8000, 8002}, 3, false},        // refused, and stopped early
      {{8000, 8001}, 3, false},        // stopped early on a time-out
      {{8000, 8003, 8001}, 3, false},  // a failure code in between
      {{8000, 9999, 8001}, 3, false},  // an unknown code in between
      {{}, 0, false},
  });
  for (const UploadCase& c : cases) {
    EXPECT_EQ(uploadSucceeds(c.codes, c.blocks), c.succeeds) << ::testing::PrintToString(c.codes);
  }
}

}  // namespace
}  // namespace ktu

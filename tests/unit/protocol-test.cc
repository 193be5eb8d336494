/*
 * Pins the byte layout of the receiver's messages by writing them with the protocol functions and
 * comparing the raw bytes, or by reading back bytes placed by hand. Numbers wider than a byte go
 * high byte first. The request code, block, MAC and IP writers fill a caller's buffer and return
 * the length used, while the readers take a buffer and a length, either of which may cut a field
 * short. The StatusReportTest cases work on a zeroed 1500-byte payload_, which gtest makes afresh
 * for each test.
 */
#include "receiver/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "test-support.h"

namespace ktu {
namespace {

using test::bytes;

struct RequestCodeCase {
  std::uint16_t port;
  std::vector<std::uint8_t> wire;
};

TEST(RequestCode, IsThePortNumberBigEndian) {
  const auto cases = std::to_array<RequestCodeCase>({
      {PORT_ERASE, bytes({0x19, 0x57})},
      {PORT_RUN, bytes({0x19, 0x58})},
      {PORT_ERASE_CONFIG, bytes({0x19, 0x5C})},
  });
  for (const auto& c : cases) {
    // The 0xEE filler makes a write past the two code bytes visible, since payload[2] would
    // change.
    std::array<std::uint8_t, 4> payload{0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(writeRequestCode(payload, c.port), 2U);
    EXPECT_EQ(std::vector(payload.begin(), payload.begin() + 2), c.wire) << c.port;
    EXPECT_EQ(payload[2], 0xEE) << "wrote past the request code";
  }
}

// The length says how much of the buffer arrived. With one byte, 0x1F stays the high byte and the
// missing low one counts as zero, giving 0x1F00 and not 0x001F. A length of 100 over an empty
// buffer still gives 0.
TEST(ReplyCode, ReadsTheFirstWordBigEndianAndZeroForMissingBytes) {
  const auto reply = bytes({0x1F, 0x48, 0xAA, 0xBB});
  EXPECT_EQ(replyCode(reply, reply.size()), REPLY_ERASED);
  EXPECT_EQ(replyCode(reply, 1), 0x1F00) << "the second byte was not carried";
  EXPECT_EQ(replyCode(reply, 0), 0);
  EXPECT_EQ(replyCode({}, 100), 0) << "no read past the buffer";
}

TEST(FirmwareBlock, CarriesHeaderAndEveryDataByte) {
  struct Case {
    std::size_t dataLength;
    std::uint8_t wordsHigh, wordsLow;
  };
  // The header counts whole 16-bit words, so an odd last byte is sent but not counted: 1023 bytes
  // give 511 (0x01FF), 5 give 2 and 1 gives 0.
  const auto cases = std::to_array<Case>(
      {{1024, 0x02, 0x00}, {1023, 0x01, 0xFF}, {5, 0x00, 0x02}, {1, 0x00, 0x00}});
  for (const auto& c : cases) {
    std::vector<std::uint8_t> data(c.dataLength);
    // Counts up from 1 and wraps after 255, so neighbouring bytes differ and a shifted or lost
    // byte fails the comparison.
    std::iota(data.begin(), data.end(), std::uint8_t{1});
    // One spare byte keeps payload[length] inside the array even for the largest block.
    std::array<std::uint8_t, MAX_BLOCK_PAYLOAD + 1> payload{};
    payload.fill(0xEE);
    const std::size_t length = writeFirmwareBlock(payload, 0x1234, 0xABCD, data);
    ASSERT_EQ(length, c.dataLength + 6);
    EXPECT_EQ(std::vector(payload.begin(), payload.begin() + 6),
              bytes({0x12, 0x34, 0xAB, 0xCD, c.wordsHigh, c.wordsLow}));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), payload.begin() + 6)) << c.dataLength;
    EXPECT_EQ(payload[length], 0xEE) << "wrote past the block";
    const BlockHeader header = readBlockHeader(payload, length);
    EXPECT_EQ(header.loadSession, 0x1234);
    EXPECT_EQ(header.blockSequence, 0xABCD);
    EXPECT_EQ(header.blockWords, c.dataLength / 2);
  }
}

TEST(Messages, MacAndIpTravelInWrittenOrder) {
  std::array<std::uint8_t, 8> payload{};
  EXPECT_EQ(writeMacMessage(payload, {0x00, 0x1B, 0xC5, 0x00, 0x00, 0x2A}), 6U);
  EXPECT_EQ(std::vector(payload.begin(), payload.begin() + 6),
            bytes({0x00, 0x1B, 0xC5, 0x00, 0x00, 0x2A}));
  EXPECT_EQ(writeSetIpMessage(payload, {10, 0, 0, 44}), 4U);
  EXPECT_EQ(std::vector(payload.begin(), payload.begin() + 4), bytes({10, 0, 0, 44}));
}

class StatusReportTest : public ::testing::Test {
 protected:
  std::array<std::uint8_t, 1500> payload_{};
};

TEST_F(StatusReportTest, ReadsEveryFieldAtItsOffset) {
  writeStatusReport(payload_, "BL 1.07", {0x00, 0x0A, 0xB5, 0x01, 0x02, 0xFF}, {192, 168, 1, 10},
                    "APP 3.2.1", 0);
  // Placed by hand, high byte first, so the offsets are checked apart from the writer: 0x01 * 256
  // + 0x02 = 258.
  payload_[104] = 0x01;
  payload_[105] = 0x02;
  const StatusReport report = readStatusReport(payload_, 106);
  EXPECT_EQ(report.bootloaderVersion, "BL 1.07");
  EXPECT_EQ(report.macAddress, (MacAddress{0x00, 0x0A, 0xB5, 0x01, 0x02, 0xFF}));
  EXPECT_EQ(report.ipAddress, (Ipv4Address{192, 168, 1, 10}));
  EXPECT_EQ(report.applicationVersion, "APP 3.2.1");
  EXPECT_EQ(report.downloadStatus, 258);
}

TEST_F(StatusReportTest, ZeroAtOffsetFortyMeansNoApplicationWhateverFollows) {
  // Fills the whole application field, bytes 40 to 103, so text behind the zero would show if it
  // were read.
  std::fill(payload_.begin() + 40, payload_.begin() + 104, 'x');
  payload_[40] = 0;
  payload_[104] = 0xFF;
  payload_[105] = 0xFF;
  const StatusReport report = readStatusReport(payload_, 106);
  EXPECT_TRUE(report.applicationVersion.empty());
  EXPECT_EQ(report.downloadStatus, 65535);
}

TEST_F(StatusReportTest, LongerReportReadsLikeOneOf106Bytes) {
  writeStatusReport(payload_, "B", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}, "A", 7);
  std::fill(payload_.begin() + 106, payload_.end(), 0x55);
  const StatusReport full = readStatusReport(payload_, 1500);
  EXPECT_EQ(full.bootloaderVersion, "B");
  EXPECT_EQ(full.applicationVersion, "A");
  EXPECT_EQ(full.downloadStatus, 7);
}

TEST_F(StatusReportTest, BytesAShortReportDidNotCarryReadAsZero) {
  writeStatusReport(payload_, "BOOT", {1, 2, 3, 4, 5, 6}, {9, 8, 7, 6}, "APP", 0x0102);
  // The IP sits at bytes 16 to 19, so a length of 18 carries its 9 and 8. The bytes behind are in
  // the buffer but must read as zero.
  const StatusReport report = readStatusReport(payload_, 18);  // up to half the IP
  EXPECT_EQ(report.bootloaderVersion, "BOOT");
  EXPECT_EQ(report.macAddress, (MacAddress{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(report.ipAddress, (Ipv4Address{9, 8, 0, 0}));
  EXPECT_TRUE(report.applicationVersion.empty());
  EXPECT_EQ(report.downloadStatus, 0);
  // Byte 104 is carried and 105 is not, so 0x0102 reads as 0x0100.
  EXPECT_EQ(readStatusReport(payload_, 105).downloadStatus, 0x0100);
  EXPECT_EQ(readStatusReport(payload_, 0).bootloaderVersion, "");
}

TEST_F(StatusReportTest, TextWithoutZeroByteStopsAtItsFieldWidth) {
  std::fill(payload_.begin(), payload_.begin() + 106, 'v');
  const StatusReport report = readStatusReport(payload_, 106);
  EXPECT_EQ(report.bootloaderVersion, std::string(10, 'v'));
  EXPECT_EQ(report.applicationVersion, std::string(64, 'v'));
  // A report cut inside the text field shows only the carried bytes.
  EXPECT_EQ(readStatusReport(payload_, 45).applicationVersion, std::string(5, 'v'));
  // Here the buffer is shorter than the stated length, and its three bytes set the limit.
  EXPECT_EQ(readStatusReport(std::span(payload_).first(3), 106).bootloaderVersion, "vvv");
}

}  // namespace
}  // namespace ktu

// Reading replies and reports: a payload of any size and a received length
// that may be shorter or longer than it. The first two input bytes give the
// length (0xFFFF: the most a size can say); the rest is the payload, held
// in a buffer of exactly its size so that any read past it is caught.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz-support.h"
#include "receiver/protocol.h"
#include "receiver/request-table.h"

namespace ktu::fuzz {
namespace {

// The outcome rows of the replies that carry a code.
enum class BlockOutcome { kAccepted, kComplete, kFailed, kUnrecognised };
enum class MacOutcome { kLocked, kRejected, kAccepted };

BlockOutcome blockOutcome(std::uint16_t code) {
  if (code == 8000) {
    return BlockOutcome::kAccepted;
  }
  if (code == 8001) {
    return BlockOutcome::kComplete;
  }
  if ((code >= 8002 && code <= 8006) || code == 8012 || code == 8013) {
    return BlockOutcome::kFailed;
  }
  return BlockOutcome::kUnrecognised;
}

MacOutcome macOutcome(std::uint16_t code) {
  if (code == 8007) {
    return MacOutcome::kLocked;
  }
  return code == 8011 ? MacOutcome::kRejected : MacOutcome::kAccepted;
}

// The rows as the tool decides them, from its named codes.
BlockOutcome toolBlockOutcome(std::uint16_t code) {
  if (code == REPLY_BLOCK_OK) {
    return BlockOutcome::kAccepted;
  }
  if (code == REPLY_LOAD_COMPLETE) {
    return BlockOutcome::kComplete;
  }
  return isDownloadFailure(code) ? BlockOutcome::kFailed : BlockOutcome::kUnrecognised;
}

MacOutcome toolMacOutcome(std::uint16_t code) {
  if (code == REPLY_MAC_LOCKED) {
    return MacOutcome::kLocked;
  }
  return code == REPLY_MAC_REJECTED ? MacOutcome::kRejected : MacOutcome::kAccepted;
}

// The other commands test for one code each.
static_assert(REPLY_ERASED == 8008 && REPLY_NO_APPLICATION == 8009 && REPLY_CONFIG_ERASED == 8015);

// A text view must lie in the carried part of its field and stop before a
// zero byte or at the field's end.
void checkText(std::string_view text, std::span<const std::uint8_t> payload, std::size_t carried,
               std::size_t offset, std::size_t width, std::string_view field) {
  std::size_t expectedLength = 0;
  while (expectedLength < width && offset + expectedLength < carried &&
         payload[offset + expectedLength] != 0) {
    ++expectedLength;
  }
  check(text.size() == expectedLength, field);
  if (!text.empty()) {
    check(text == asText(payload.subspan(offset, expectedLength)), field);
  }
}

}  // namespace
}  // namespace ktu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ktu;
  using fuzz::check;
  const std::span<const std::uint8_t> input(data, size);
  if (input.size() < 2) {
    return 0;
  }
  const auto lengthWord = static_cast<std::size_t>(input[0] << 8U | input[1]);
  const std::size_t received =
      lengthWord == 0xFFFF ? std::numeric_limits<std::size_t>::max() : lengthWord;
  const std::vector<std::uint8_t> buffer(input.begin() + 2, input.end());
  const std::span<const std::uint8_t> payload(buffer);
  const std::size_t carried = std::min(received, payload.size());
  const auto byte = [&](std::size_t offset) -> unsigned {
    return offset < carried ? payload[offset] : 0U;
  };
  const auto word = [&](std::size_t offset) {
    return static_cast<std::uint16_t>(byte(offset) << 8U | byte(offset + 1));
  };

  const std::uint16_t code = replyCode(payload, received);
  check(code == word(0), "replyCode is the first big-endian word, zero where not carried");
  check(fuzz::toolBlockOutcome(code) == fuzz::blockOutcome(code), "firmware block outcome");
  check(fuzz::toolMacOutcome(code) == fuzz::macOutcome(code), "set-MAC outcome");

  const BlockHeader header = readBlockHeader(payload, received);
  check(header.loadSession == word(0) && header.blockSequence == word(2) &&
            header.blockWords == word(4),
        "block header words");

  const StatusReport report = readStatusReport(payload, received);
  fuzz::checkText(report.bootloaderVersion, payload, carried, 0, 10, "bootloader version");
  fuzz::checkText(report.applicationVersion, payload, carried, 40, 64, "application version");
  for (std::size_t i = 0; i < 6; ++i) {
    check(report.macAddress[i] == byte(10 + i), "MAC address bytes");
  }
  for (std::size_t i = 0; i < 4; ++i) {
    check(report.ipAddress[i] == byte(16 + i), "IP address bytes");
  }
  check(report.downloadStatus == word(104), "download status");
  return 0;
}

// Firmware blocks from an image of any size and content, split as an upload
// splits it. Input: load session (2 bytes), sequence number of the first
// block (2 bytes), then the image, of at most 65535 bytes.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz-support.h"
#include "link/datagram.h"
#include "receiver/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ktu;
  using fuzz::check;
  constexpr std::uint8_t kUntouched = 0xA5;
  constexpr std::size_t kLargestImage = 65535;
  const std::span<const std::uint8_t> input(data, size);
  if (input.size() < 4) {
    return 0;
  }
  const auto loadSession = static_cast<std::uint16_t>(input[0] << 8U | input[1]);
  const auto firstSequence = static_cast<std::uint16_t>(input[2] << 8U | input[3]);
  const auto image = input.subspan(4, std::min(input.size() - 4, kLargestImage));

  std::size_t blocks = 0;
  for (std::size_t offset = 0; offset < image.size(); offset += 1024, ++blocks) {
    const auto slice = image.subspan(offset, std::min<std::size_t>(1024, image.size() - offset));
    const auto sequence = static_cast<std::uint16_t>((firstSequence + blocks) % 65536);

    // In the request record, whose payload is larger than any block.
    std::array<std::uint8_t, MAX_PAYLOAD> payload{};
    payload.fill(kUntouched);
    const std::size_t length = writeFirmwareBlock(payload, loadSession, sequence, slice);
    check(length == slice.size() + 6, "payload length is data + 6");
    check(std::all_of(payload.begin() + static_cast<std::ptrdiff_t>(length), payload.end(),
                      [](std::uint8_t b) { return b == kUntouched; }),
          "nothing written behind the block");
    const BlockHeader header = readBlockHeader(payload, length);
    check(header.loadSession == loadSession, "loadSession");
    check(header.blockSequence == sequence, "blockSequence");
    check(header.blockWords == slice.size() / 2, "blockWords is half the data, rounded down");
    check(std::equal(slice.begin(), slice.end(), payload.begin() + 6), "data intact");

    // In a buffer of exactly the block's size, so that a write past it is caught.
    std::vector<std::uint8_t> exact(slice.size() + 6);
    check(writeFirmwareBlock(exact, loadSession, sequence, slice) == exact.size(),
          "exact buffer filled");
    check(std::equal(exact.begin(), exact.end(), payload.begin()), "same block in any buffer");
  }
  return 0;
}

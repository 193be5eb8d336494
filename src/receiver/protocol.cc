/*
 * Converts between the protocol's messages and byte buffers. Every read goes through one bounds
 * check that limits a field to the bytes received, so a short datagram gives zeros and empty texts
 * instead of what the buffer held before. The writers make no such check: the caller's buffer must
 * have room for the whole message. The message writers return the length to send.
 */
#include "receiver/protocol.h"

#include <algorithm>
#include <cstring>

namespace ktu {
namespace {

// The bytes of [offset, offset + width) that the datagram really carried.
std::span<const std::uint8_t> carried(std::span<const std::uint8_t> payload, std::size_t received,
                                      std::size_t offset, std::size_t width) {
  const std::size_t end = std::min(received, payload.size());
  // Without this return, end - offset below would wrap around for an offset past the end, and
  // subspan would start outside the payload.
  if (offset >= end) {
    return {};
  }
  // A field cut by the end of the datagram comes back shorter: with 50 bytes received, the
  // application text at offset 40, width 64, gives min(64, 10) = 10 bytes.
  return payload.subspan(offset, std::min(width, end - offset));
}

std::uint8_t readByte(std::span<const std::uint8_t> payload, std::size_t received,
                      std::size_t offset) {
  const auto bytes = carried(payload, received, offset, 1);
  return bytes.empty() ? 0 : bytes[0];
}

// Text up to its zero byte, or the whole carried field when it has none.
std::string_view readText(std::span<const std::uint8_t> payload, std::size_t received,
                          std::size_t offset, std::size_t width) {
  const auto field = carried(payload, received, offset, width);
  const auto zero = std::find(field.begin(), field.end(), std::uint8_t{0});
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes shown as text
  return {reinterpret_cast<const char*>(field.data()),
          static_cast<std::size_t>(zero - field.begin())};
}

void writeText(std::span<std::uint8_t> field, std::string_view text) {
  // Clears the whole field first, which also supplies the ending zero: the copy below never
  // reaches the last byte.
  std::fill(field.begin(), field.end(), std::uint8_t{0});
  // The field must hold at least one byte, or size() - 1 wraps around. A 10-byte field takes at
  // most 9 characters.
  const std::size_t length = std::min(text.size(), field.size() - 1);
  std::memcpy(field.data(), text.data(), length);
}

}  // namespace

std::string hyphenatedHex(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      text += '-';
    }
    // The high half goes first: 0xb5 gives "b5". The digits are appended one by one, so no byte
    // loses a leading zero.
    text += kDigits[bytes[i] >> 4U];
    text += kDigits[bytes[i] & 0x0FU];
  }
  return text;
}

std::uint16_t readWord(std::span<const std::uint8_t> payload, std::size_t received,
                       std::size_t offset) {
  // Each half is checked on its own, so a word cut in the middle keeps its high byte: if only the
  // first byte of 8000 (0x1F40) came, the result is 0x1F00, 7936, not 0.
  return static_cast<std::uint16_t>(readByte(payload, received, offset) << 8U |
                                    readByte(payload, received, offset + 1));
}

// The payload must reach at least offset + 2 bytes. 8001 (0x1F41) is stored as 0x1F, then 0x41.
void writeWord(std::span<std::uint8_t> payload, std::size_t offset, std::uint16_t value) {
  payload[offset] = static_cast<std::uint8_t>(value >> 8U);
  payload[offset + 1] = static_cast<std::uint8_t>(value & 0xFFU);
}

std::size_t writeRequestCode(std::span<std::uint8_t> payload, std::uint16_t port) {
  writeWord(payload, 0, port);
  return REQUEST_CODE_LENGTH;
}

std::size_t writeMacMessage(std::span<std::uint8_t> payload, const MacAddress& mac) {
  std::copy(mac.begin(), mac.end(), payload.begin());
  return mac.size();
}

std::size_t writeSetIpMessage(std::span<std::uint8_t> payload, const Ipv4Address& address) {
  std::copy(address.begin(), address.end(), payload.begin());
  return address.size();
}

std::size_t writeFirmwareBlock(std::span<std::uint8_t> payload, std::uint16_t loadSession,
                               std::uint16_t blockSequence, std::span<const std::uint8_t> data) {
  writeWord(payload, 0, loadSession);
  writeWord(payload, 2, blockSequence);
  // The count rounds down while the copy and the returned length keep an odd last byte: 5 bytes of
  // data give a count of 2 and a length of 11. A full block counts 512 words.
  writeWord(payload, 4, blockWordsFor(data.size()));
  std::memcpy(payload.subspan(BLOCK_HEADER_LENGTH, data.size()).data(), data.data(), data.size());
  return BLOCK_HEADER_LENGTH + data.size();
}

BlockHeader readBlockHeader(std::span<const std::uint8_t> payload, std::size_t received) {
  // The braces fill BlockHeader in the order its fields are declared, so the two must change
  // together.
  return {readWord(payload, received, 0), readWord(payload, received, 2),
          readWord(payload, received, 4)};
}

// Each field is read on its own, so a cut report keeps what lies before the cut: with 20 bytes
// received, the bootloader version, MAC and IP are whole, the application version is empty and the
// download status is 0.
StatusReport readStatusReport(std::span<const std::uint8_t> payload, std::size_t received) {
  StatusReport report;
  report.bootloaderVersion =
      readText(payload, received, STATUS_BOOTLOADER_OFFSET, STATUS_BOOTLOADER_WIDTH);
  for (std::size_t i = 0; i < report.macAddress.size(); ++i) {
    report.macAddress[i] = readByte(payload, received, STATUS_MAC_OFFSET + i);
  }
  for (std::size_t i = 0; i < report.ipAddress.size(); ++i) {
    report.ipAddress[i] = readByte(payload, received, STATUS_IP_OFFSET + i);
  }
  report.applicationVersion =
      readText(payload, received, STATUS_APPLICATION_OFFSET, STATUS_APPLICATION_WIDTH);
  report.downloadStatus = readWord(payload, received, STATUS_DOWNLOAD_OFFSET);
  return report;
}

std::size_t writeStatusReport(std::span<std::uint8_t> payload, std::string_view bootloaderVersion,
                              const MacAddress& mac, const Ipv4Address& ip,
                              std::string_view applicationVersion, std::uint16_t downloadStatus) {
  // The payload must hold at least 106 bytes; first() does not shorten itself to a smaller buffer.
  auto report = payload.first(STATUS_REPORT_LENGTH);
  // No field below covers bytes 20 to 39, so this fill is what keeps old buffer content from going
  // out in them.
  std::fill(report.begin(), report.end(), std::uint8_t{0});
  writeText(report.subspan(STATUS_BOOTLOADER_OFFSET, STATUS_BOOTLOADER_WIDTH), bootloaderVersion);
  std::copy(mac.begin(), mac.end(), report.begin() + STATUS_MAC_OFFSET);
  std::copy(ip.begin(), ip.end(), report.begin() + STATUS_IP_OFFSET);
  writeText(report.subspan(STATUS_APPLICATION_OFFSET, STATUS_APPLICATION_WIDTH),
            applicationVersion);
  writeWord(report, STATUS_DOWNLOAD_OFFSET, downloadStatus);
  return STATUS_REPORT_LENGTH;
}

}  // namespace ktu

// The Q41 receiver's UDP protocol: ports, reply codes and message layouts.
//
// Everything here is a pure function over byte spans, so that the tool and
// the simulated receiver share one definition of what goes on the wire.
// Every 16-bit number on the wire is big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "link/ipv4-address.h"

namespace ktu {

using MacAddress = std::array<std::uint8_t, 6>;

// Each kind of message is named by a UDP port on the receiver's side.
inline constexpr std::uint16_t TOOL_PORT = 6482;
inline constexpr std::uint16_t PORT_STATUS = 6483;
inline constexpr std::uint16_t PORT_SET_MAC = 6485;
inline constexpr std::uint16_t PORT_LOAD_BLOCK = 6486;
inline constexpr std::uint16_t PORT_ERASE = 6487;
inline constexpr std::uint16_t PORT_RUN = 6488;
inline constexpr std::uint16_t PORT_SELECT = 6490;
inline constexpr std::uint16_t PORT_SET_IP = 6491;
inline constexpr std::uint16_t PORT_ERASE_CONFIG = 6492;

inline constexpr std::uint16_t REPLY_BLOCK_OK = 8000;
inline constexpr std::uint16_t REPLY_LOAD_COMPLETE = 8001;
inline constexpr std::uint16_t REPLY_MAC_LOCKED = 8007;
inline constexpr std::uint16_t REPLY_ERASED = 8008;
inline constexpr std::uint16_t REPLY_NO_APPLICATION = 8009;
inline constexpr std::uint16_t REPLY_MAC_REJECTED = 8011;
inline constexpr std::uint16_t REPLY_CONFIG_ERASED = 8015;
// The first of the codes that say a download failed; request-table.h
// holds them all.
inline constexpr std::uint16_t REPLY_DOWNLOAD_FAILED = 8002;

inline constexpr std::size_t BLOCK_SIZE = 1024;
inline constexpr std::size_t BLOCK_HEADER_LENGTH = 6;
inline constexpr std::size_t MAX_BLOCK_PAYLOAD = BLOCK_HEADER_LENGTH + BLOCK_SIZE;
inline constexpr std::size_t REQUEST_CODE_LENGTH = 2;
inline constexpr std::size_t SELECTION_LENGTH = 6;
inline constexpr std::size_t SET_MAC_LENGTH = 6;
inline constexpr std::size_t SET_IP_LENGTH = 4;

// Status report layout: offsets and widths of the fields the tool reads.
inline constexpr std::size_t STATUS_BOOTLOADER_OFFSET = 0;
inline constexpr std::size_t STATUS_BOOTLOADER_WIDTH = 10;
inline constexpr std::size_t STATUS_MAC_OFFSET = 10;
inline constexpr std::size_t STATUS_IP_OFFSET = 16;
inline constexpr std::size_t STATUS_APPLICATION_OFFSET = 40;
inline constexpr std::size_t STATUS_APPLICATION_WIDTH = 64;
inline constexpr std::size_t STATUS_DOWNLOAD_OFFSET = 104;
inline constexpr std::size_t STATUS_REPORT_LENGTH = 106;

// "00-0a-b5-01-02-ff": two lower-case hexadecimal digits a byte.
std::string hyphenatedHex(std::span<const std::uint8_t> bytes);

// A big-endian 16-bit number at `offset`. Bytes the datagram did not carry
// (at or past `received`, or past the buffer) read as zero.
std::uint16_t readWord(std::span<const std::uint8_t> payload, std::size_t received,
                       std::size_t offset);
void writeWord(std::span<std::uint8_t> payload, std::size_t offset, std::uint16_t value);

// The first word of a reply.
inline std::uint16_t replyCode(std::span<const std::uint8_t> payload, std::size_t received) {
  return readWord(payload, received, 0);
}

// Erase, run and erase-configuration requests carry their own port number.
// Returns the payload length.
std::size_t writeRequestCode(std::span<std::uint8_t> payload, std::uint16_t port);

// Selection and set-MAC messages: the six MAC bytes in written order.
std::size_t writeMacMessage(std::span<std::uint8_t> payload, const MacAddress& mac);
// Set-IP message: the four address bytes, first number first.
std::size_t writeSetIpMessage(std::span<std::uint8_t> payload, const Ipv4Address& address);

// Firmware block header; the data slice follows it from offset 6.
struct BlockHeader {
  std::uint16_t loadSession;
  std::uint16_t blockSequence;
  std::uint16_t blockWords;
};

// An odd last byte is sent with the block but left out of its word count:
// the receiver counts whole 16-bit words.
constexpr std::uint16_t blockWordsFor(std::size_t dataLength) {
  return static_cast<std::uint16_t>(dataLength / 2);
}

// Writes session, sequence and word count, then copies `data` (1 to
// BLOCK_SIZE bytes) behind them. Returns the payload length, data + 6.
std::size_t writeFirmwareBlock(std::span<std::uint8_t> payload, std::uint16_t loadSession,
                               std::uint16_t blockSequence, std::span<const std::uint8_t> data);
BlockHeader readBlockHeader(std::span<const std::uint8_t> payload, std::size_t received);

// What the tool reads of a status report. The text views point into the
// payload they were read from.
struct StatusReport {
  std::string_view bootloaderVersion;
  MacAddress macAddress{};
  Ipv4Address ipAddress{};
  std::string_view applicationVersion;  // empty: no application installed
  std::uint16_t downloadStatus = 0;
};

// Reads a report of any length: fields the datagram did not carry read as
// zero, and a text with no ending zero byte stops at its field's width.
StatusReport readStatusReport(std::span<const std::uint8_t> payload, std::size_t received);

// The receiver's side of a report, for the simulator. Texts longer than
// their field are cut so that the ending zero byte fits. Returns 106.
std::size_t writeStatusReport(std::span<std::uint8_t> payload, std::string_view bootloaderVersion,
                              const MacAddress& mac, const Ipv4Address& ip,
                              std::string_view applicationVersion, std::uint16_t downloadStatus);

}  // namespace ktu

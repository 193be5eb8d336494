// The one record in which every datagram travels, and the error-code
// convention of the endpoint's operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "link/ipv4-address.h"

namespace ktu {

inline constexpr std::size_t MAX_PAYLOAD = 1500;
inline constexpr std::int32_t RECEIVE_TIMEOUT_MS = 10000;

// Results from 0 to 10000 are byte counts; anything above is an error code
// in the Windows Sockets numbering.
inline constexpr std::int32_t SOCKET_ERROR_BASE = 10000;
// The codes the tool itself acts on or produces.
namespace wsa {
inline constexpr std::int32_t kInterrupted = 10004;
inline constexpr std::int32_t kInvalidArgument = 10022;
inline constexpr std::int32_t kWouldBlock = 10035;
inline constexpr std::int32_t kMessageTooLong = 10040;
inline constexpr std::int32_t kAddressInUse = 10048;
inline constexpr std::int32_t kAddressNotAvailable = 10049;
inline constexpr std::int32_t kTimedOut = 10060;
}  // namespace wsa

constexpr bool isSocketError(std::int32_t result) {
  return result > SOCKET_ERROR_BASE;
}

struct Datagram {
  Ipv4Address peerAddress{};  // destination, or the last sender
  std::uint32_t peerPort = 0;
  // Bytes to send; after a receive, the raw result: bytes received or -1.
  std::int32_t length = 0;
  // After a receive: the index of the local interface it came in by, and
  // the local address an answer to its sender leaves from; 0 and 0.0.0.0
  // when the platform did not tell.
  std::uint32_t arrivalInterface = 0;
  Ipv4Address arrivalAddress{};
  // A receive writes only the bytes it got and leaves the rest as they were.
  std::array<std::uint8_t, MAX_PAYLOAD> payload{};

  // The payload bytes the last receive got: 0 after a failed one.
  [[nodiscard]] std::size_t received() const {
    return length < 0 ? 0 : static_cast<std::size_t>(length);
  }
};

}  // namespace ktu

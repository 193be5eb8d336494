// Where each datagram that reaches lwIP was sent to. Debian's lwIP is built
// without the receive information that the socket API could report it with
// (LWIP_NETBUF_RECVINFO), so the frames are read on their way in from the
// TAP device, and a receive looks its datagram up here. For the wire log
// only: the receiver acts on nothing of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "receiver/protocol.h"

namespace q41sim {

struct Arrival {
  ktu::Ipv4Address source{};
  ktu::Ipv4Address destination{};
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
  std::size_t length = 0;          // of the UDP payload
  std::vector<std::uint8_t> head;  // its first bytes, to tell datagrams apart

  bool operator==(const Arrival&) const = default;
};

// How much of a frame readArrival needs: Ethernet, the longest IPv4 header,
// UDP, and the payload bytes that are compared.
inline constexpr std::size_t kArrivalHeadLength = 32;
inline constexpr std::size_t kArrivalFrameLength = 14 + 60 + 8 + kArrivalHeadLength;

// The UDP datagram in an Ethernet frame (its first kArrivalFrameLength
// bytes or all of it); none for anything else, a fragment included.
std::optional<Arrival> readArrival(std::span<const std::uint8_t> frame);

class Arrivals {
 public:
  // From the thread that reads the TAP device.
  void note(Arrival arrival);
  // The destination of the oldest noted datagram that matches, which is
  // then forgotten. A datagram that lwIP dropped stays noted until it is
  // among the oldest kKept.
  std::optional<ktu::Ipv4Address> take(const ktu::Ipv4Address& source, std::uint16_t sourcePort,
                                       std::uint16_t destinationPort,
                                       std::span<const std::uint8_t> payload);

  static constexpr std::size_t kKept = 512;

 private:
  std::mutex mutex_;
  std::deque<Arrival> noted_;
};

}  // namespace q41sim

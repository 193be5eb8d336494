/*
 * Parses Ethernet frames into records of the UDP datagrams in them and keeps a bounded queue of
 * these, from which a receive can learn the address its datagram was sent to. readArrival touches
 * no shared state; note adds at the back and take searches from the front, both under one mutex.
 * Datagrams are paired by content, so a frame has to be noted before its receive asks for it.
 */
#include "arrivals.h"

#include <algorithm>

namespace q41sim {
namespace {

constexpr std::size_t kEthernetHeader = 14;
constexpr std::uint16_t kIpv4 = 0x0800;
constexpr std::uint8_t kUdp = 17;
constexpr std::size_t kUdpHeader = 8;

std::uint16_t word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace

std::optional<Arrival> readArrival(std::span<const std::uint8_t> frame) {
  // With 20 bytes, the shortest IPv4 header, behind the Ethernet one, the fixed fields read below
  // lie within the frame.
  if (frame.size() < kEthernetHeader + 20 || word(frame, 12) != kIpv4) {
    return std::nullopt;
  }
  const auto ip = frame.subspan(kEthernetHeader);
  const std::size_t headerLength = std::size_t{ip[0] & 0x0fU} * 4;
  // The mask leaves out the don't-fragment bit, 0x4000, so a whole datagram that carries it still
  // passes.
  const bool fragment = (word(ip, 6) & 0x3fffU) != 0;  // more fragments, or an offset
  if (ip[0] >> 4 != 4 || headerLength < 20 || ip[9] != kUdp || fragment ||
      ip.size() < headerLength + kUdpHeader) {
    return std::nullopt;
  }
  const auto udp = ip.subspan(headerLength);
  const std::size_t udpLength = word(udp, 4);
  if (udpLength < kUdpHeader) {
    return std::nullopt;
  }
  Arrival arrival;
  std::copy_n(ip.begin() + 12, 4, arrival.source.begin());
  std::copy_n(ip.begin() + 16, 4, arrival.destination.begin());
  arrival.sourcePort = word(udp, 0);
  arrival.destinationPort = word(udp, 2);
  arrival.length = udpLength - kUdpHeader;
  const auto payload = udp.subspan(kUdpHeader);
  // A 5-byte payload that Ethernet padded keeps a head of 5, since the UDP length counts; one of
  // 1000 bytes keeps 32.
  const std::size_t head = std::min({arrival.length, payload.size(), kArrivalHeadLength});
  arrival.head.assign(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(head));
  return arrival;
}

void Arrivals::note(Arrival arrival) {
  const std::scoped_lock lock(mutex_);
  if (noted_.size() == kKept) {
    noted_.pop_front();
  }
  noted_.push_back(std::move(arrival));
}

std::optional<ktu::Ipv4Address> Arrivals::take(const ktu::Ipv4Address& source,
                                               std::uint16_t sourcePort,
                                               std::uint16_t destinationPort,
                                               std::span<const std::uint8_t> payload) {
  const std::scoped_lock lock(mutex_);
  // Equal datagrams are handed out in the order they were noted.
  const auto match = std::find_if(noted_.begin(), noted_.end(), [&](const Arrival& a) {
    return a.source == source && a.sourcePort == sourcePort &&
           a.destinationPort == destinationPort && a.length == payload.size() &&
           a.head.size() <= payload.size() &&
           std::equal(a.head.begin(), a.head.end(), payload.begin());
  });
  if (match == noted_.end()) {
    return std::nullopt;
  }
  const ktu::Ipv4Address destination = match->destination;
  noted_.erase(match);
  return destination;
}

}  // namespace q41sim

// The lwIP receiver's record of where each datagram was sent to, read from
// the frames as they come in: which frames carry a datagram, and which
// receive gets which destination.
#include "lwip/arrivals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace q41sim {
namespace {

// An Ethernet frame with an IPv4 header of `optionWords` extra words and a
// UDP datagram from 10.77.0.1:6482 to `destination`:6487.
std::vector<std::uint8_t> udpFrame(const std::vector<std::uint8_t>& payload,
                                   ktu::Ipv4Address destination = {255, 255, 255, 255},
                                   std::uint8_t optionWords = 0, std::uint16_t fragment = 0) {
  std::vector<std::uint8_t> frame(12, 0xff);  // both MAC addresses, never read
  frame.insert(frame.end(), {0x08, 0x00});
  const auto udpLength = static_cast<std::uint16_t>(8 + payload.size());
  const auto ipLength = static_cast<std::uint16_t>(20 + 4 * optionWords + udpLength);
  frame.insert(
      frame.end(),
      {static_cast<std::uint8_t>(0x45 + optionWords), 0, static_cast<std::uint8_t>(ipLength >> 8),
       static_cast<std::uint8_t>(ipLength), 0, 0, static_cast<std::uint8_t>(fragment >> 8),
       static_cast<std::uint8_t>(fragment), 64, 17, 0, 0, 10, 77, 0, 1});
  frame.insert(frame.end(), destination.begin(), destination.end());
  frame.insert(frame.end(), std::size_t{4} * optionWords, 0x01);
  frame.insert(frame.end(), {0x19, 0x52, 0x19, 0x57, static_cast<std::uint8_t>(udpLength >> 8),
                             static_cast<std::uint8_t>(udpLength), 0, 0});
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

TEST(ReadArrivalTest, TakesTheAddressesPortsAndFirstBytesOfAUdpDatagram) {
  const std::vector<std::uint8_t> payload(40, 0x5a);
  for (const std::uint8_t optionWords : {std::uint8_t{0}, std::uint8_t{10}}) {
    SCOPED_TRACE(static_cast<int>(optionWords));
    const auto arrival = readArrival(udpFrame(payload, {10, 77, 0, 10}, optionWords));
    ASSERT_TRUE(arrival.has_value());
    EXPECT_EQ(arrival->source, (ktu::Ipv4Address{10, 77, 0, 1}));
    EXPECT_EQ(arrival->destination, (ktu::Ipv4Address{10, 77, 0, 10}));
    EXPECT_EQ(arrival->sourcePort, 6482);
    EXPECT_EQ(arrival->destinationPort, 6487);
    EXPECT_EQ(arrival->length, 40U);
    EXPECT_EQ(arrival->head, std::vector<std::uint8_t>(32, 0x5a));
  }
}

TEST(ReadArrivalTest, NoneForWhatIsNotAWholeUdpDatagram) {
  std::vector<std::uint8_t> arp = udpFrame({1, 2});
  arp[12] = 0x08;
  arp[13] = 0x06;
  std::vector<std::uint8_t> tcp = udpFrame({1, 2});
  tcp[14 + 9] = 6;
  const std::vector<std::uint8_t> first = udpFrame({1, 2}, {255, 255, 255, 255}, 0, 0x2000);
  const std::vector<std::uint8_t> later = udpFrame({1, 2}, {255, 255, 255, 255}, 0, 0x00b9);
  std::vector<std::uint8_t> cut = udpFrame({1, 2});
  cut.resize(14 + 20 + 4);
  for (const auto& frame : {arp, tcp, first, later, cut}) {
    EXPECT_FALSE(readArrival(frame).has_value());
  }
}

TEST(ArrivalsTest, EachReceiveTakesTheOldestDatagramThatMatchesIt) {
  Arrivals arrivals;
  const std::vector<std::uint8_t> erase{0x19, 0x57};
  // The same request twice, broadcast then unicast, and another one between.
  arrivals.note(*readArrival(udpFrame(erase)));
  arrivals.note(*readArrival(udpFrame({0x19, 0x58}, {10, 77, 0, 10})));
  arrivals.note(*readArrival(udpFrame(erase, {10, 77, 0, 10})));
  const ktu::Ipv4Address pc{10, 77, 0, 1};
  EXPECT_EQ(arrivals.take(pc, 6482, 6487, erase), (ktu::Ipv4Address{255, 255, 255, 255}));
  EXPECT_EQ(arrivals.take(pc, 6482, 6487, erase), (ktu::Ipv4Address{10, 77, 0, 10}));
  EXPECT_EQ(arrivals.take(pc, 6482, 6487, erase), std::nullopt);
  // Another sender, port or payload is another datagram.
  EXPECT_EQ(arrivals.take({10, 77, 0, 2}, 6482, 6487, std::vector<std::uint8_t>{0x19, 0x58}),
            std::nullopt);
  EXPECT_EQ(arrivals.take(pc, 6482, 6488, std::vector<std::uint8_t>{0x19, 0x58}), std::nullopt);
  EXPECT_EQ(arrivals.take(pc, 6482, 6487, std::vector<std::uint8_t>{0x19, 0x58}),
            (ktu::Ipv4Address{10, 77, 0, 10}));
}

}  // namespace
}  // namespace q41sim

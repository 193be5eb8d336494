// What both platforms' host-network files promise alike: the loopback
// interface as the socket layer numbers it, and the cases where there is
// nothing to forget.
#include "link/host-network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "link/udp-socket.h"
#include "test-peer.h"
#include "test-support.h"

namespace ktu {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

// The one interface that holds 127.0.0.1.
HostInterface loopbackInterface() {
  const std::vector<HostInterface> interfaces = hostInterfaces();
  std::vector<HostInterface> holding;
  std::copy_if(interfaces.begin(), interfaces.end(), std::back_inserter(holding),
               [](const HostInterface& each) {
                 return std::find(each.ipv4Addresses.begin(), each.ipv4Addresses.end(),
                                  kLoopback) != each.ipv4Addresses.end();
               });
  EXPECT_EQ(holding.size(), 1U) << "interfaces holding 127.0.0.1";
  return holding.empty() ? HostInterface{} : holding.front();
}

// The index must be the one a received datagram names: that is how a
// receiver's interface is told to have an address or not.
TEST(HostInterfaces, TheLoopbackHoldsItsAddressUnderTheIndexDatagramsArriveBy) {
  const HostInterface loopback = loopbackInterface();
  EXPECT_NE(loopback.index, 0U);
  EXPECT_FALSE(loopback.name.empty());

  UdpSocket listener;
  ASSERT_EQ(listener.open(), 0);
  ASSERT_EQ(listener.setReportArrival(1), 0);
  ASSERT_EQ(listener.bind(6497, "127.0.0.1"), 0);
  ASSERT_EQ(listener.setReceiveTimeout(2000), 0);
  test::Peer peer(6496);
  ASSERT_EQ(peer.send(test::bytes({1, 2}), 6497), 2);
  std::array<std::uint8_t, 16> buffer{};
  const UdpSocket::Received got = listener.receiveFrom(buffer);
  ASSERT_EQ(got.result, 2);
  EXPECT_EQ(got.arrivalInterface, loopback.index);
}

TEST(ForgetNeighbour, NothingToForgetIsASuccessAndIndexZeroIsRefused) {
  const std::uint32_t loopback = loopbackInterface().index;
  ASSERT_NE(loopback, 0U);
  struct Case {
    const char* what;
    std::uint32_t interfaceIndex;
    std::uint32_t address;
    std::int32_t expected;
  };
  const auto cases = std::to_array<Case>({
      {"no entry for the address", loopback, 0x7F000005, 0},
      {"no such interface", 999999, 0x0A010203, 0},
      {"index 0", 0, 0x7F000005, 10022},
  });
  for (const Case& each : cases) {
    EXPECT_EQ(forgetNeighbour(each.interfaceIndex, each.address), each.expected) << each.what;
  }
}

}  // namespace
}  // namespace ktu

// The Windows socket layer: its error numbers and the switch for the
// reports of ICMP port-unreachable.
#include <gtest/gtest.h>

#include "link/datagram.h"
#include "link/udp-socket.h"

namespace ktu {
namespace {

TEST(SocketErrorCode, PassesWindowsSocketsNumbersThrough) {
  for (const int code : {10004, 10022, 10035, 10038, 10040, 10048, 10054, 10060}) {
    EXPECT_EQ(socketErrorCode(code), code);
  }
  // Plain system errors (access denied, not enough memory) and the base
  // itself are no socket codes.
  for (const int other : {0, 5, 8, SOCKET_ERROR_BASE}) {
    EXPECT_EQ(socketErrorCode(other), 10107) << other;
  }
}

TEST(ConnectionResetReports, TheSwitchReachesWindowsSocketsAndSucceeds) {
  UdpSocket socket;
  // A closed socket shows that the call reaches the sockets layer, which
  // refuses it (10038, not a socket) instead of ignoring it.
  EXPECT_EQ(socket.setConnectionResetReports(0), 10038);
  ASSERT_EQ(socket.openBound(6499, "127.0.0.1"), 0);
  EXPECT_EQ(socket.setConnectionResetReports(0), 0);
  EXPECT_EQ(socket.setConnectionResetReports(1), 0);
}

}  // namespace
}  // namespace ktu

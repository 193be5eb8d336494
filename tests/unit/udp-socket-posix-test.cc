// The POSIX socket layer: its translation of errno values, and what it
// does when the interface it sends by goes away.
#include <net/if.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "link/datagram.h"
#include "link/udp-socket.h"
#include "test-peer.h"
#include "test-support.h"

namespace ktu {
namespace {

TEST(SocketErrorCode, UsesTheWindowsSocketsNumbers) {
  const auto cases = std::to_array<std::pair<int, std::int32_t>>({
      {EINTR, 10004},        {EBADF, 10009},        {EACCES, 10013},       {EFAULT, 10014},
      {EINVAL, 10022},       {EMFILE, 10024},       {EWOULDBLOCK, 10035},  {ENOTSOCK, 10038},
      {EMSGSIZE, 10040},     {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
      {ENETDOWN, 10050},     {ENETUNREACH, 10051},  {ENETRESET, 10052},    {ECONNRESET, 10054},
      {ENOBUFS, 10055},      {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},
      {EHOSTUNREACH, 10065},
  });
  for (const auto& [error, code] : cases) {
    EXPECT_EQ(socketErrorCode(error), code) << error;
  }
  for (int unnamed : {0, ENOENT, EIO, 12345}) {
    const std::int32_t code = socketErrorCode(unnamed);
    EXPECT_GT(code, SOCKET_ERROR_BASE);
    EXPECT_NE(code, wsa::kWouldBlock);
  }
}

// Fixed command lines, run in the test's own namespace.
int shell(const char* line) {
  return std::system(line);  // NOLINT(cert-env33-c)
}

// An adapter unplugged: the interface that sends were bound to is deleted.
// The test's namespace is private, so a veth pair made in it reaches
// nothing; it lives only for this test.
TEST(SendPath, AnInterfaceThatHasGoneIsForgottenAndTheSendGoesByTheRoutingTable) {
  ASSERT_EQ(shell("ip link add ktu-gone type veth peer name ktu-gone-peer && "
                  "ip address add 10.99.0.1/24 dev ktu-gone && ip link set ktu-gone up"),
            0);
  const unsigned index = if_nametoindex("ktu-gone");
  ASSERT_NE(index, 0U);
  UdpSocket tool;
  ASSERT_EQ(tool.openBound(6482), 0);
  ASSERT_EQ(tool.setSendPath(index, {10, 99, 0, 1}), 0);
  ASSERT_EQ(shell("ip link delete ktu-gone"), 0);

  test::Peer peer(6486);
  const auto payload = test::bytes({7, 8, 9});
  for (int send = 0; send < 2; ++send) {
    EXPECT_EQ(tool.sendTo(payload, "127.0.0.1", 6486), 3) << send;
    const auto got = peer.receive();
    EXPECT_EQ(got.result, 3) << send;
    EXPECT_EQ(got.payload, payload) << send;
    EXPECT_EQ(got.senderPort, 6482) << send << ": the same port as ever";
  }
}

}  // namespace
}  // namespace ktu

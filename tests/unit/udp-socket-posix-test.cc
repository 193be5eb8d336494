// The POSIX socket layer's translation of errno values.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <utility>

#include "link/datagram.h"
#include "link/udp-socket.h"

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

}  // namespace
}  // namespace ktu

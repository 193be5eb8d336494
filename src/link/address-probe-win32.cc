// The IP helper's SendARP, which asks ARP for the address and waits for
// the answer itself. Where it is not supported (Wine's is a stub), one
// empty datagram to the discard port, and then the neighbour table, as on
// Linux without the right to a packet socket.

#include <winsock2.h>
#include <ws2tcpip.h>
// After both, which it builds on.
#include <iphlpapi.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "link/address-probe.h"
#include "link/datagram.h"
#include "link/ip-helper-win32.h"

namespace ktu {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kDiscardPort = 9;

std::int32_t helperError(DWORD error) {
  return static_cast<std::int32_t>(error) + SOCKET_ERROR_BASE;
}

// Windows Sockets for the probe's one datagram; counted by the system, so
// that the endpoint's own start stays.
class SocketsStarted {
 public:
  SocketsStarted() {
    WSADATA data{};
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~SocketsStarted() {
    if (started_) {
      ::WSACleanup();
    }
  }
  SocketsStarted(const SocketsStarted&) = delete;
  SocketsStarted& operator=(const SocketsStarted&) = delete;
  [[nodiscard]] bool started() const { return started_; }

 private:
  bool started_ = false;
};

class UdpSocket {
 public:
  UdpSocket() : socket_(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {}
  ~UdpSocket() {
    if (socket_ != INVALID_SOCKET) {
      ::closesocket(socket_);
    }
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  [[nodiscard]] SOCKET handle() const { return socket_; }

 private:
  SOCKET socket_;
};

// The neighbour entry of `address` (network order) with an Ethernet
// address, if the table has one; its answer on failure.
DWORD neighbourOf(DWORD address, std::optional<std::array<std::uint8_t, 6>>& mac) {
  auto [answer, buffer] = helperTable<DWORD>([](DWORD* table, ULONG* size) {
    return ::GetIpNetTable(reinterpret_cast<MIB_IPNETTABLE*>(table), size, FALSE);
  });
  if (answer == ERROR_NO_DATA) {
    return NO_ERROR;
  }
  if (answer != NO_ERROR) {
    return answer;
  }
  const auto* table = reinterpret_cast<const MIB_IPNETTABLE*>(buffer.data());
  const std::span<const MIB_IPNETROW> rows(table->table, table->dwNumEntries);
  for (const MIB_IPNETROW& row : rows) {
    // An entry still asking, or one that had no answer, may be listed as
    // dynamic with no Ethernet address (Wine lists them so).
    const bool hasMac =
        std::any_of(row.bPhysAddr, row.bPhysAddr + 6, [](unsigned char byte) { return byte != 0; });
    if (row.dwAddr == address && row.dwPhysAddrLen == 6 && hasMac &&
        (row.dwType == MIB_IPNET_TYPE_DYNAMIC || row.dwType == MIB_IPNET_TYPE_STATIC)) {
      mac.emplace();
      std::copy_n(row.bPhysAddr, 6, mac->begin());
      return NO_ERROR;
    }
  }
  return NO_ERROR;
}

AddressProbe probeByNeighbourTable(std::uint32_t ipv4Address, std::chrono::milliseconds wait) {
  AddressProbe probe;
  probe.means = AddressProbe::Means::kNeighbourTable;
  const SocketsStarted sockets;
  const UdpSocket udp;
  if (!sockets.started() || udp.handle() == INVALID_SOCKET) {
    probe.error = ::WSAGetLastError();
    return probe;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = ::htons(kDiscardPort);
  to.sin_addr.s_addr = ::htonl(ipv4Address);
  char nothing = 0;
  if (::sendto(udp.handle(), &nothing, 0, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
      SOCKET_ERROR) {
    probe.error = ::WSAGetLastError();
    return probe;
  }
  const Clock::time_point end = Clock::now() + wait;
  for (;;) {
    std::optional<std::array<std::uint8_t, 6>> mac;
    if (const DWORD answer = neighbourOf(::htonl(ipv4Address), mac); answer != NO_ERROR) {
      probe.error = helperError(answer);
      return probe;
    }
    if (mac) {
      probe.end = AddressProbe::End::kAnswered;
      probe.answeredBy = *mac;
      return probe;
    }
    if (Clock::now() >= end) {
      probe.end = AddressProbe::End::kSilent;
      return probe;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

AddressProbe probeAddress(std::uint32_t /*interfaceIndex*/, std::uint32_t ipv4Address,
                          std::chrono::milliseconds wait) {
  // SendARP picks the interface by the routes, and waits as long as the
  // platform's ARP does (about a second): it takes neither from the caller.
  AddressProbe probe;
  std::array<ULONG, 2> answer{};
  ULONG length = sizeof answer;
  const DWORD result = ::SendARP(::htonl(ipv4Address), 0, answer.data(), &length);
  switch (result) {
    case NO_ERROR: {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(answer.data());
      std::copy_n(bytes, std::min<std::size_t>(length, probe.answeredBy.size()),
                  probe.answeredBy.begin());
      probe.end = AddressProbe::End::kAnswered;
      break;
    }
    // No answer: the address is free.
    case ERROR_BAD_NET_NAME:
    case ERROR_GEN_FAILURE:
      probe.end = AddressProbe::End::kSilent;
      break;
    case ERROR_NOT_SUPPORTED:
      return probeByNeighbourTable(ipv4Address, wait);
    default:
      probe.error = helperError(result);
      break;
  }
  return probe;
}

}  // namespace ktu

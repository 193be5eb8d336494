// This PC's adapters and its neighbour (ARP) table, through the IP helper.
// Only calls that every IP helper the tools run on exports: a program that
// imports a missing one does not start at all.

#include <winsock2.h>
#include <ws2tcpip.h>
// After both, which it builds on.
#include <iphlpapi.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "link/datagram.h"
#include "link/host-network.h"
#include "link/ip-helper-win32.h"

namespace ktu {
namespace {

// The IP helper's answers that have a Windows Sockets name.
constexpr auto kHelperToWinsock = std::to_array<std::pair<DWORD, std::int32_t>>({
    {ERROR_ACCESS_DENIED, 10013},
    {ERROR_NOT_ENOUGH_MEMORY, 10055},
    {ERROR_OUTOFMEMORY, 10055},
    {ERROR_INVALID_PARAMETER, 10022},
    {ERROR_NOT_SUPPORTED, 10045},
});

// A Windows Sockets code where the condition has one, else the IP
// helper's own number plus 10000, so that the caller still learns which
// it was.
std::int32_t helperErrorCode(DWORD error) {
  for (const auto& [helperError, code] : kHelperToWinsock) {
    if (helperError == error) {
      return code;
    }
  }
  return static_cast<std::int32_t>(error) + SOCKET_ERROR_BASE;
}

// An entry that reads as done (success) but is still in the table.
constexpr std::int32_t kNotRemoved = 10045;

struct NeighbourLookup {
  DWORD error;                      // NO_ERROR, or why the table could not be read
  std::optional<MIB_IPNETROW> row;  // the entry, when there is one
};

// The entry of `address` (network order) on `interfaceIndex`.
NeighbourLookup findNeighbour(DWORD interfaceIndex, DWORD address) {
  auto [answer, buffer] = helperTable<DWORD>([](DWORD* table, ULONG* size) {
    return ::GetIpNetTable(reinterpret_cast<MIB_IPNETTABLE*>(table), size, FALSE);
  });
  if (answer == ERROR_NO_DATA) {
    return {NO_ERROR, std::nullopt};  // an empty table
  }
  if (answer != NO_ERROR) {
    return {answer, std::nullopt};
  }
  const auto* table = reinterpret_cast<const MIB_IPNETTABLE*>(buffer.data());
  const std::span<const MIB_IPNETROW> rows(table->table, table->dwNumEntries);
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const MIB_IPNETROW& row) {
    // An invalid entry is one already removed, kept until it is reused.
    return row.dwIndex == interfaceIndex && row.dwAddr == address &&
           row.dwType != MIB_IPNET_TYPE_INVALID;
  });
  if (found == rows.end()) {
    return {NO_ERROR, std::nullopt};
  }
  return {NO_ERROR, *found};
}

bool sameEntry(const MIB_IPNETROW& left, const MIB_IPNETROW& right) {
  return left.dwType == right.dwType && left.dwPhysAddrLen == right.dwPhysAddrLen &&
         std::memcmp(left.bPhysAddr, right.bPhysAddr, sizeof left.bPhysAddr) == 0;
}

}  // namespace

std::vector<HostInterface> hostInterfaces() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // IP_ADAPTER_ADDRESSES holds 64-bit fields: the buffer is aligned for them.
  auto [answer, buffer] = helperTable<std::uint64_t>([](std::uint64_t* adapters, ULONG* size) {
    return ::GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(adapters), size);
  });
  if (answer != NO_ERROR) {
    return {};
  }
  std::vector<HostInterface> found;
  for (const auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
       adapter != nullptr; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) {
      continue;
    }
    HostInterface host{adapter->IfIndex,
                       utf8Of(adapter->FriendlyName),
                       {},
                       {},
                       adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK};
    for (const auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const SOCKET_ADDRESS& address = unicast->Address;
      if (address.lpSockaddr != nullptr && address.lpSockaddr->sa_family == AF_INET &&
          address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in))) {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, address.lpSockaddr, sizeof ipv4);
        host.ipv4Addresses.push_back(ntohl(ipv4.sin_addr.s_addr));
        host.ipv4PrefixLengths.push_back(unicast->OnLinkPrefixLength);
      }
    }
    found.push_back(std::move(host));
  }
  return found;
}

std::int32_t forgetNeighbour(std::uint32_t interfaceIndex, std::uint32_t ipv4Address) {
  // 0 names no interface; the platforms differ in what they make of it.
  if (interfaceIndex == 0) {
    return wsa::kInvalidArgument;
  }
  const DWORD address = htonl(ipv4Address);
  const NeighbourLookup before = findNeighbour(interfaceIndex, address);
  if (before.error != NO_ERROR) {
    return helperErrorCode(before.error);
  }
  if (!before.row) {
    return 0;
  }
  MIB_IPNETROW row = *before.row;
  const DWORD deleted = ::DeleteIpNetEntry(&row);
  if (deleted == ERROR_NOT_FOUND) {
    return 0;  // gone meanwhile
  }
  if (deleted != NO_ERROR) {
    return helperErrorCode(deleted);
  }
  // Some IP helpers answer success and leave the table as it was. An entry
  // unchanged afterwards was not removed; one that differs was learned
  // anew, which is what forgetting it was for.
  const NeighbourLookup after = findNeighbour(interfaceIndex, address);
  if (after.error == NO_ERROR && after.row && sameEntry(*after.row, *before.row)) {
    return kNotRemoved;
  }
  return 0;
}

}  // namespace ktu

// The Windows host-network file against the neighbour table as the IP
// helper's newer interface shows it, which that file does not use.
#include <winsock2.h>
#include <ws2tcpip.h>
// After both, which it builds on.
#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>

#include "link/host-network.h"

namespace ktu {
namespace {

struct FreeTable {
  void operator()(MIB_IPNET_TABLE2* table) const { ::FreeMibTable(table); }
};
using NeighbourTable = std::unique_ptr<MIB_IPNET_TABLE2, FreeTable>;

NeighbourTable neighbourTable() {
  MIB_IPNET_TABLE2* table = nullptr;
  EXPECT_EQ(::GetIpNetTable2(AF_INET, &table), static_cast<DWORD>(NO_ERROR));
  return NeighbourTable(table);
}

struct Neighbour {
  std::uint32_t interfaceIndex;
  std::uint32_t address;  // host order
};

std::span<const MIB_IPNET_ROW2> rowsOf(const NeighbourTable& table) {
  return table ? std::span<const MIB_IPNET_ROW2>(table->Table, table->NumEntries)
               : std::span<const MIB_IPNET_ROW2>();
}

bool isListed(const Neighbour& neighbour) {
  const NeighbourTable table = neighbourTable();
  for (const MIB_IPNET_ROW2& row : rowsOf(table)) {
    if (row.InterfaceIndex == neighbour.interfaceIndex &&
        ntohl(row.Address.Ipv4.sin_addr.s_addr) == neighbour.address) {
      return true;
    }
  }
  return false;
}

// A multicast group's entry: the stack makes those itself, so removing
// one costs a PC nothing that an administrator set.
std::optional<Neighbour> multicastNeighbour() {
  const NeighbourTable table = neighbourTable();
  for (const MIB_IPNET_ROW2& row : rowsOf(table)) {
    const std::uint32_t address = ntohl(row.Address.Ipv4.sin_addr.s_addr);
    if ((address >> 28) == 0xE) {
      return Neighbour{row.InterfaceIndex, address};
    }
  }
  return std::nullopt;
}

// Some IP helpers answer success to a removal and keep the entry: a
// success must mean that the entry went.
TEST(ForgetNeighbour, ReportsAnEntryGoneOnlyWhenTheTableNoLongerHoldsIt) {
  const std::optional<Neighbour> neighbour = multicastNeighbour();
  ASSERT_TRUE(neighbour.has_value()) << "the test needs a multicast group's neighbour entry";
  ASSERT_TRUE(isListed(*neighbour));
  const std::int32_t result = forgetNeighbour(neighbour->interfaceIndex, neighbour->address);
  if (result == 0) {
    EXPECT_FALSE(isListed(*neighbour)) << "reported gone, still listed";
  } else {
    EXPECT_EQ(result, 10045) << "the removal was taken and did nothing";
    EXPECT_TRUE(isListed(*neighbour));
  }
}

}  // namespace
}  // namespace ktu

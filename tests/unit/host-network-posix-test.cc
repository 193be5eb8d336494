// The Linux host-network file against interfaces and neighbour entries
// made for each test with ip(8). The test's network namespace is private,
// so the veth pairs made in it reach nothing.
#include <net/if.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "link/host-network.h"

namespace ktu {
namespace {

// Fixed command lines, run in the test's own namespace.
int shell(const std::string& line) {
  return std::system(line.c_str());  // NOLINT(cert-env33-c)
}

std::string outputOf(const std::string& line) {
  // Fixed command lines, as above.
  FILE* const opened = ::popen(line.c_str(), "r");  // NOLINT(cert-env33-c)
  const std::unique_ptr<FILE, decltype(&::pclose)> pipe(opened, &::pclose);
  std::string text;
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run: " << line;
    return text;
  }
  std::array<char, 256> chunk{};
  while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe.get()) != nullptr) {
    text += chunk.data();
  }
  return text;
}

// Three veth pairs:
// - ktu-hn0, up, with 10.98.0.1/24 and, under the label ktu-hn0:1,
//   10.98.1.1/24; its peer ktu-hn1, up, with no IPv4 address (but an IPv6
//   link-local one, once it has a carrier);
// - ktu-hn2, down, with 10.98.2.1/24; its peer ktu-hn3, down.
class HostNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell("ip link add ktu-hn0 type veth peer name ktu-hn1 && "
                    "ip address add 10.98.0.1/24 dev ktu-hn0 && "
                    "ip address add 10.98.1.1/24 dev ktu-hn0 label ktu-hn0:1 && "
                    "ip link set ktu-hn0 up && ip link set ktu-hn1 up && "
                    "ip link add ktu-hn2 type veth peer name ktu-hn3 && "
                    "ip address add 10.98.2.1/24 dev ktu-hn2"),
              0);
  }
  void TearDown() override {
    // Deleting one end of a pair deletes both.
    shell("ip link delete ktu-hn0; ip link delete ktu-hn2");
  }

  static std::uint32_t indexOf(const char* name) { return ::if_nametoindex(name); }
};

TEST_F(HostNetworkTest, ListsEachInterfaceThatIsUpOnceWithItsIPv4AddressesAlone) {
  std::map<std::string, std::set<std::uint32_t>> listed;
  for (const HostInterface& each : hostInterfaces()) {
    EXPECT_EQ(each.index, indexOf(each.name.c_str())) << each.name;
    EXPECT_TRUE(
        listed.emplace(each.name, std::set(each.ipv4Addresses.begin(), each.ipv4Addresses.end()))
            .second)
        << each.name << " listed twice";
    EXPECT_EQ(each.ipv4Addresses.size(), listed[each.name].size()) << each.name;
  }
  const std::map<std::string, std::set<std::uint32_t>> expected = {
      {"lo", {0x7F000001}},
      {"ktu-hn0", {0x0A620001, 0x0A620101}},
      {"ktu-hn1", {}},
  };
  EXPECT_EQ(listed, expected);
}

// The neighbour entries left, as "ADDRESS dev INTERFACE".
std::set<std::string> neighbourEntries() {
  std::istringstream lines(outputOf("ip -4 neigh show"));
  std::set<std::string> entries;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string address;
    std::string dev;
    std::string name;
    words >> address >> dev >> name;
    entries.insert(address.append(" ").append(dev).append(" ").append(name));
  }
  return entries;
}

TEST_F(HostNetworkTest, ForgetsTheEntryOfOneAddressOnOneInterfaceAlone) {
  ASSERT_EQ(shell("ip neigh add 10.98.0.5 lladdr 02:00:00:00:00:05 dev ktu-hn0 nud permanent && "
                  "ip neigh add 10.98.0.6 lladdr 02:00:00:00:00:06 dev ktu-hn0 nud permanent && "
                  "ip neigh add 10.98.0.5 lladdr 02:00:00:00:01:05 dev ktu-hn1 nud permanent"),
            0);
  ASSERT_EQ(neighbourEntries(),
            (std::set<std::string>{"10.98.0.5 dev ktu-hn0", "10.98.0.6 dev ktu-hn0",
                                   "10.98.0.5 dev ktu-hn1"}));

  EXPECT_EQ(forgetNeighbour(indexOf("ktu-hn0"), 0x0A620005), 0);
  EXPECT_EQ(neighbourEntries(),
            (std::set<std::string>{"10.98.0.6 dev ktu-hn0", "10.98.0.5 dev ktu-hn1"}));
  EXPECT_EQ(forgetNeighbour(indexOf("ktu-hn0"), 0x0A620005), 0) << "forgotten already";
  EXPECT_EQ(neighbourEntries(),
            (std::set<std::string>{"10.98.0.6 dev ktu-hn0", "10.98.0.5 dev ktu-hn1"}));
}

// The kernel's refusal comes back in the answer to the request, not from
// the send.
TEST_F(HostNetworkTest, AnEntryThatTheCallerMayNotChangeStaysAndTheRefusalIsTold) {
  ASSERT_EQ(shell("ip neigh add 10.98.0.5 lladdr 02:00:00:00:00:05 dev ktu-hn0 nud permanent"), 0);
  const std::uint32_t index = indexOf("ktu-hn0");
  EXPECT_EXIT(
      {
        // Root's capabilities go with its user id; 65534 is nobody.
        if (::setresuid(65534, 65534, 65534) != 0) {
          std::_Exit(2);
        }
        std::cerr << "forgetNeighbour: " << forgetNeighbour(index, 0x0A620005) << std::endl;
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "forgetNeighbour: 10013\n");
  EXPECT_EQ(neighbourEntries(), (std::set<std::string>{"10.98.0.5 dev ktu-hn0"}));
}

}  // namespace
}  // namespace ktu

// This PC's subnets from getifaddrs; the reverse-path filter and the
// holders of a UDP port from /proc.

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include "link/host-checks.h"

namespace ktu {
namespace {

// The inodes of the sockets bound to `port` in /proc/net/udp, which lists
// those of the reader's network namespace.
std::vector<std::string> socketInodes(std::uint16_t port) {
  // A table that cannot be opened fails every getline, so the result is empty, as for a port
  // nobody holds.
  std::ifstream table("/proc/net/udp");
  std::vector<std::string> inodes;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // sl, local_address, rem_address, st, tx_queue:rx_queue, tr:tm->when,
    // retrnsmt, uid, timeout, inode.
    constexpr std::size_t kLocal = 1;
    // The queue pair and the timer pair are each one word in a row, so the inode is the tenth
    // word, index 9.
    constexpr std::size_t kInode = 9;
    std::istringstream read(line);
    std::string local;
    std::string inode;
    std::string field;
    for (std::size_t n = 0; read >> field; ++n) {
      if (n == kLocal) {
        local = field;
      } else if (n == kInode) {
        inode = field;
      }
    }
    // The local address reads like 0100007F:1952, with the port in hex after the colon: 1952 is
    // 6482.
    const std::size_t colon = local.find(':');
    if (colon == std::string::npos || inode.empty()) {
      continue;
    }
    unsigned long bound = 0;
    std::istringstream(local.substr(colon + 1)) >> std::hex >> bound;
    if (bound == port) {
      inodes.push_back(inode);
    }
  }
  return inodes;
}

}  // namespace

std::optional<int> reversePathFilter(const std::string& name) {
  // The name becomes one directory of the path below, so a slash or a dot name would lead to
  // another file.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  std::ifstream setting("/proc/sys/net/ipv4/conf/" + name + "/rp_filter");
  int value = 0;
  if (!(setting >> value)) {
    return std::nullopt;
  }
  return value;
}

bool hasReversePathFilter() {
  return true;
}

std::vector<std::string> udpPortHolders(std::uint16_t port) {
  const std::vector<std::string> inodes = socketInodes(port);
  std::vector<std::string> holders;
  if (inodes.empty()) {
    return holders;
  }
  // With an error code, a /proc that cannot be opened gives an empty walk instead of an exception.
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() ||
        !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    // An fd directory that may not be opened yields no entries, so its process is left out.
    std::error_code unreadable;
    bool holds = false;
    for (const auto& descriptor :
         std::filesystem::directory_iterator(process.path() / "fd", unreadable)) {
      std::error_code gone;
      // A socket's link reads like socket:[12345]; a descriptor closed meanwhile gives an empty
      // target, which matches no inode.
      const std::string target = std::filesystem::read_symlink(descriptor.path(), gone).string();
      for (const std::string& inode : inodes) {
        if (target == "socket:[" + inode + "]") {
          // A flag, so that a process with several matching descriptors is listed once.
          holds = true;
        }
      }
    }
    if (holds) {
      std::ifstream comm(process.path() / "comm");
      std::string name;
      // Empty when the process has ended since; its pid is still reported.
      std::getline(comm, name);
      holders.push_back((name.empty() ? std::string("a program") : name) + " (pid " + pid + ")");
    }
  }
  return holders;
}

std::optional<FirewallState> firewallState() {
  return std::nullopt;
}

}  // namespace ktu

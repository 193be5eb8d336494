// What ktu-fleet doctor asks of this PC beyond host-network.h (whose
// interfaces, with their subnets, it reads too): the reverse-path filter, which program holds a UDP
// port, and the firewall. One file per platform (host-checks-posix.cc:
// getifaddrs and /proc; host-checks-win32.cc: the IP helper and the
// firewall's COM interface), chosen in CMake. Nothing here sends a
// datagram, and nothing is changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ktu {

// Linux's net.ipv4.conf.NAME.rp_filter, with "all" for the setting that
// applies to every interface; nothing where the platform has no such
// filter or the value cannot be read.
std::optional<int> reversePathFilter(const std::string& name);
// Whether the platform has that filter: where it has, a value that cannot
// be read is a check that cannot be made.
bool hasReversePathFilter();

// The programs that hold UDP `port` on any local address, each as
// "NAME (pid N)"; empty when none does or the platform will not tell (on
// Linux, the processes of other users are seen by root alone).
std::vector<std::string> udpPortHolders(std::uint16_t port);

// One rule of the Windows firewall, as far as doctor reads it.
struct FirewallRule {
  std::string name;
  std::string program;  // the full path; empty: any program
  bool enabled = false;
  bool allows = false;         // the action is allow, not block
  bool inbound = false;        // the direction is in
  int protocol = 0;            // 17 for UDP, 256 for any
  std::string localPorts;      // "6482", "6482-6492", "*", or a list joined by ','
  std::uint32_t profiles = 0;  // the profile bits it applies to
};

inline constexpr std::uint32_t kDomainProfile = 1;
inline constexpr std::uint32_t kPrivateProfile = 2;
inline constexpr std::uint32_t kPublicProfile = 4;

struct FirewallState {
  std::string error;  // not empty: the firewall could not be read, and why
  std::uint32_t activeProfiles = 0;
  bool enabled = false;  // in at least one of the active profiles
  std::vector<FirewallRule> rules;
};

// The firewall's state on Windows; nothing elsewhere.
std::optional<FirewallState> firewallState();

}  // namespace ktu

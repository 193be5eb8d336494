// The fixed command lines that the tool hands to the command interpreter.
// Nothing the user types ever becomes part of one.
#pragma once

#include <string_view>

namespace ktu {

enum class SystemCommand { kShowAddresses, kShowArpCache, kDeleteArpCache };

struct SystemCommandLines {
  std::string_view showAddresses;
  std::string_view showArpCache;
  std::string_view deleteArpCache;
};

// Linux has no ipconfig or arp; iproute2 does the same work.
#ifdef _WIN32
inline constexpr SystemCommandLines kSystemCommandLines{"ipconfig", "arp -a", "arp -d"};
#else
inline constexpr SystemCommandLines kSystemCommandLines{"ip address show", "ip neighbour show",
                                                        "ip neighbour flush all"};
#endif

constexpr std::string_view commandLineFor(SystemCommand command) {
  switch (command) {
    case SystemCommand::kShowAddresses:
      return kSystemCommandLines.showAddresses;
    case SystemCommand::kShowArpCache:
      return kSystemCommandLines.showArpCache;
    case SystemCommand::kDeleteArpCache:
      return kSystemCommandLines.deleteArpCache;
  }
  return {};
}

}  // namespace ktu

// What the receiver is at this moment: the fields its status report carries.
#pragma once

#include <cstdint>
#include <string>

#include "receiver/protocol.h"

namespace q41sim {

struct ReceiverState {
  std::string bootloaderVersion;
  std::string applicationVersion;  // empty: no application installed
  ktu::MacAddress mac{};
  ktu::Ipv4Address ip{};
  std::uint16_t downloadStatus = 0;

  [[nodiscard]] bool hasApplication() const { return !applicationVersion.empty(); }
  bool operator==(const ReceiverState&) const = default;
};

}  // namespace q41sim

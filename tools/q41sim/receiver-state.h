// What the receiver is at this moment: the fields its status report carries.
#pragma once

#include <cstdint>
#include <span>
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
};

// Returns the report length, 106.
std::size_t writeReport(const ReceiverState& state, std::span<std::uint8_t> payload);

}  // namespace q41sim

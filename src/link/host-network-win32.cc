#include "link/host-network.h"
namespace ktu {
std::vector<HostInterface> hostInterfaces() {
  return {};
}
std::int32_t forgetNeighbour(std::uint32_t, std::uint32_t) {
  return 0;
}
}  // namespace ktu

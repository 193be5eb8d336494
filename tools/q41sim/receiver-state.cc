/*
 * Writes the fields of a ReceiverState into the caller's buffer as one status report and returns
 * its length.
 */
#include "receiver-state.h"

namespace q41sim {

std::size_t writeReport(const ReceiverState& state, std::span<std::uint8_t> payload) {
  return ktu::writeStatusReport(payload, state.bootloaderVersion, state.mac, state.ip,
                                state.applicationVersion, state.downloadStatus);
}

}  // namespace q41sim

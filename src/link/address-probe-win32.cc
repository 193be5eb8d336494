// The IP helper's SendARP, which asks ARP for the address and waits for
// the answer itself.

#include <winsock2.h>
#include <ws2tcpip.h>
// After both, which it builds on.
#include <iphlpapi.h>

#include <algorithm>

#include "link/address-probe.h"
#include "link/datagram.h"

namespace ktu {

AddressProbe probeAddress(std::uint32_t /*interfaceIndex*/, std::uint32_t ipv4Address,
                          std::chrono::milliseconds /*wait*/) {
  // SendARP picks the interface by the routes, and waits as long as the
  // platform's ARP does (about a second): it takes neither from the caller.
  AddressProbe probe;
  ULONG answer[2] = {};
  ULONG length = sizeof answer;
  const DWORD result = ::SendARP(::htonl(ipv4Address), 0, answer, &length);
  switch (result) {
    case NO_ERROR: {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(answer);
      std::copy_n(bytes, std::min<std::size_t>(length, probe.answeredBy.size()),
                  probe.answeredBy.begin());
      probe.end = AddressProbe::End::kAnswered;
      break;
    }
    // No answer: the address is free.
    case ERROR_BAD_NET_NAME:
    case ERROR_GEN_FAILURE:
      probe.end = AddressProbe::End::kSilent;
      break;
    default:
      probe.error = static_cast<std::int32_t>(result) + SOCKET_ERROR_BASE;
      break;
  }
  return probe;
}

}  // namespace ktu

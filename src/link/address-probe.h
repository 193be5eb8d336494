// Whether some host already answers for an IPv4 address, asked the way a
// DHCP client checks an offered address before it takes it. One file per
// platform, chosen in CMake:
// - address-probe-posix.cc: ARP probes (sender address 0.0.0.0, so that no
//   host learns anything from them) on a packet socket, which needs
//   CAP_NET_RAW; without it, one empty UDP datagram to the discard port (9)
//   of the address, which makes the kernel ask ARP for it, and then the
//   neighbour table;
// - address-probe-win32.cc: the IP helper's SendARP, or where it is not
//   supported, the same datagram and then the neighbour table.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace ktu {

struct AddressProbe {
  enum class End {
    kSilent,     // nobody answered in the time given
    kAnswered,   // a host answered: `answeredBy` is its Ethernet address
    kNotProbed,  // the platform could not ask: `error` says why
  };
  enum class Means { kArp, kNeighbourTable };

  End end = End::kNotProbed;
  Means means = Means::kArp;
  std::array<std::uint8_t, 6> answeredBy{};
  // Under kNotProbed: a code above 10000 in the Windows Sockets
  // numbering, or the platform's own error number plus 10000.
  std::int32_t error = 0;
};

// Asks on the interface `interfaceIndex` (as a received datagram's
// arrivalInterface gives it; 0 lets the platform choose by its routes)
// whether a host holds `ipv4Address` (host order), waiting `wait` at most
// for an answer. Sends nothing to a UDP port of the tools'.
AddressProbe probeAddress(std::uint32_t interfaceIndex, std::uint32_t ipv4Address,
                          std::chrono::milliseconds wait);

}  // namespace ktu

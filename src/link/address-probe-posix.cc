// ARP probes on a packet socket, or, without the right to open one, the
// neighbour table after an empty datagram to the discard port.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "link/address-probe.h"
#include "link/datagram.h"

namespace ktu {
namespace {

using Clock = std::chrono::steady_clock;
using Mac = std::array<std::uint8_t, 6>;

constexpr std::uint16_t kArpRequest = 1;
constexpr std::uint16_t kArpReply = 2;
constexpr std::size_t kArpLength = 28;  // Ethernet and IPv4
constexpr std::uint16_t kDiscardPort = 9;
// Probes sent within the wait: one may be lost.
constexpr int kProbes = 3;

// Moves errno into the range of socket errors. errno has to be read right after the call that
// failed, before another call can change it.
std::int32_t errorCode(int error) {
  return SOCKET_ERROR_BASE + error;
}

// Closes the descriptor it owns.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    // A failed socket() leaves -1 here, as the callers wrap its result first and test fd()
    // afterwards.
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  // A copy would close the same descriptor a second time, by then perhaps another file's.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

// High byte first, the network's order, whatever the order of the host.
void putWord(std::array<std::uint8_t, kArpLength>& bytes, std::size_t at, std::uint16_t word) {
  bytes[at] = static_cast<std::uint8_t>(word >> 8U);
  bytes[at + 1] = static_cast<std::uint8_t>(word);
}

void putAddress(std::array<std::uint8_t, kArpLength>& bytes, std::size_t at, std::uint32_t ip) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(ip >> (24U - 8U * i));
  }
}

std::uint32_t addressAt(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24U | static_cast<std::uint32_t>(bytes[1]) << 16U |
         static_cast<std::uint32_t>(bytes[2]) << 8U | static_cast<std::uint32_t>(bytes[3]);
}

// The probe: a request from `own` with sender address 0.0.0.0 for `ip`.
std::array<std::uint8_t, kArpLength> probeFrame(const Mac& own, std::uint32_t ip) {
  std::array<std::uint8_t, kArpLength> arp{};
  putWord(arp, 0, 1);       // Ethernet
  putWord(arp, 2, 0x0800);  // IPv4
  arp[4] = 6;
  arp[5] = 4;
  putWord(arp, 6, kArpRequest);
  std::copy(own.begin(), own.end(), arp.begin() + 8);
  putAddress(arp, 24, ip);
  return arp;
}

// The sender of `arp` when it says that `ip` is taken: a reply for it, or
// another host's own request from it.
std::optional<Mac> senderFrom(std::span<const std::uint8_t> arp, std::uint32_t ip) {
  if (arp.size() < kArpLength) {
    return std::nullopt;
  }
  const auto operation = static_cast<std::uint16_t>(arp[6] << 8U | arp[7]);
  if ((operation != kArpReply && operation != kArpRequest) || addressAt(&arp[14]) != ip) {
    return std::nullopt;
  }
  Mac sender{};
  std::copy_n(&arp[8], sender.size(), sender.begin());
  return sender;
}

// Over a packet socket. Nothing when the socket cannot be had for want of
// the right: then the caller asks the neighbour table.
std::optional<AddressProbe> probeByArp(std::uint32_t interfaceIndex, std::uint32_t ip,
                                       std::chrono::milliseconds wait) {
  AddressProbe probe;
  // With SOCK_DGRAM the kernel adds and strips the Ethernet header, so the buffers here begin with
  // the ARP packet itself.
  const Descriptor link(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)));
  if (link.fd() < 0) {
    if (errno == EPERM || errno == EACCES) {
      return std::nullopt;
    }
    probe.error = errorCode(errno);
    return probe;
  }
  sockaddr_ll bound{};
  bound.sll_family = AF_PACKET;
  bound.sll_protocol = htons(ETH_P_ARP);
  bound.sll_ifindex = static_cast<int>(interfaceIndex);
  // Binding limits the socket to ARP on this one interface. getsockname() then fills in the
  // interface's hardware address and its length, which the check below and `own` rely on.
  socklen_t length = sizeof bound;
  if (::bind(link.fd(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
      ::getsockname(link.fd(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    probe.error = errorCode(errno);
    return probe;
  }
  if (bound.sll_halen != 6) {
    probe.error = errorCode(EAFNOSUPPORT);  // no Ethernet: no ARP
    return probe;
  }
  Mac own{};
  std::copy_n(bound.sll_addr, own.size(), own.begin());
  const auto frame = probeFrame(own, ip);
  // Copied from `bound` to carry over the interface, protocol and address length; only the
  // destination changes, to the Ethernet broadcast address.
  sockaddr_ll everyone = bound;
  std::fill_n(everyone.sll_addr, 6, 0xFF);

  const Clock::time_point end = Clock::now() + wait;
  // With a wait of 600 ms the probes go out at about 0, 200 and 400 ms, which leaves the last one
  // 200 ms for its answer.
  const auto between = wait / kProbes;
  Clock::time_point nextProbe = Clock::now();
  int probesLeft = kProbes;
  for (;;) {
    const Clock::time_point now = Clock::now();
    // Sending comes before the check of the end, so even a wait of zero sends one probe.
    if (probesLeft > 0 && now >= nextProbe) {
      if (::sendto(link.fd(), frame.data(), frame.size(), 0,
                   reinterpret_cast<const sockaddr*>(&everyone), sizeof everyone) < 0) {
        probe.error = errorCode(errno);
        return probe;
      }
      --probesLeft;
      nextProbe = now + between;
    }
    // Checked on every round, so that a stream of unrelated ARP traffic cannot hold the loop
    // beyond the wait.
    if (now >= end) {
      probe.end = AddressProbe::End::kSilent;
      return probe;
    }
    const Clock::time_point until = probesLeft > 0 ? std::min(end, nextProbe) : end;
    pollfd waiting{link.fd(), POLLIN, 0};
    // Rounded up: rounding down would give poll() 0 ms in the last fraction of a millisecond and
    // spin until it had passed. The maximum with 0 matters because a negative time-out makes
    // poll() wait without end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    // A time-out and a failed poll() both go back to the top, where the clock decides between
    // another probe, more waiting and the end.
    if (::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) {
      continue;
    }
    std::array<std::uint8_t, 256> received{};
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t size = ::recvfrom(link.fd(), received.data(), received.size(), 0,
                                    reinterpret_cast<sockaddr*>(&from), &fromLength);
    // What this host sent itself says nothing about another owner of the address.
    if (from.sll_pkttype == PACKET_OUTGOING || size < 0) {
      continue;
    }
    if (const auto sender =
            senderFrom(std::span(received).first(static_cast<std::size_t>(size)), ip)) {
      probe.end = AddressProbe::End::kAnswered;
      probe.answeredBy = *sender;
      return probe;
    }
  }
}

// "aa:bb:cc:dd:ee:ff" as six bytes; nothing when it is not that.
std::optional<Mac> macOf(std::string_view text) {
  Mac mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    // substr() throws when it starts past the end. The separator check of the round before has
    // made sure that the text reaches this far.
    const std::string_view part = text.substr(i * 3, 2);
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), mac[i], 16);
    const bool separated = i + 1 == mac.size() ? text.size() == i * 3 + 2
                                               : text.size() > i * 3 + 2 && text[i * 3 + 2] == ':';
    // Comparing `end` rejects a pair that is only half a number: "a:" parses as 0xA but stops
    // after one digit.
    if (part.size() != 2 || error != std::errc{} || end != part.data() + part.size() ||
        !separated) {
      return std::nullopt;
    }
  }
  return mac;
}

// The complete entry of /proc/net/arp for `ip`, if any:
// "10.77.0.99  0x1  0x2  aa:bb:cc:dd:ee:ff  *  eth0".
std::optional<Mac> neighbourOf(std::uint32_t ip) {
  constexpr unsigned kComplete = 0x2;
  std::ifstream table("/proc/net/arp");
  std::string line;
  // When the table cannot be opened, this and the loop's getline() fail, and the result is the
  // same as for no entry.
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string address;
    std::string type;
    std::string flags;
    std::string hardware;
    fields >> address >> type >> flags >> hardware;
    in_addr parsed{};
    unsigned flagBits = 0;
    // from_chars() takes no "0x", so the digits after the 'x' are used. Without an 'x', rfind()
    // gives npos, which plus 1 is 0, and the whole text is parsed.
    const std::string_view flagDigits = std::string_view(flags).substr(flags.rfind('x') + 1);
    std::from_chars(flagDigits.data(), flagDigits.data() + flagDigits.size(), flagBits, 16);
    // The entry is compared as a number in host order. Flags 0x0 mark an address still unresolved
    // and are passed over; 0x2 and 0x6 both have the bit for complete.
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1 || ntohl(parsed.s_addr) != ip ||
        (flagBits & kComplete) == 0) {
      continue;
    }
    if (const auto mac = macOf(hardware)) {
      return mac;
    }
  }
  return std::nullopt;
}

// Sending to the address makes the kernel resolve it by ARP, which needs no special right. The
// datagram's own fate does not matter: the answer is read from the table.
AddressProbe probeByNeighbourTable(std::uint32_t ip, std::chrono::milliseconds wait) {
  AddressProbe probe;
  probe.means = AddressProbe::Means::kNeighbourTable;
  const Descriptor udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (udp.fd() < 0) {
    probe.error = errorCode(errno);
    return probe;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kDiscardPort);
  to.sin_addr.s_addr = htonl(ip);
  if (::sendto(udp.fd(), nullptr, 0, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    probe.error = errorCode(errno);
    return probe;
  }
  const Clock::time_point end = Clock::now() + wait;
  for (;;) {
    // The table is read before the clock, so it is looked at once even with a wait of zero, and
    // once more after the last pause. An entry that is complete already ends the probe at the
    // first look.
    if (const auto mac = neighbourOf(ip)) {
      probe.end = AddressProbe::End::kAnswered;
      probe.answeredBy = *mac;
      return probe;
    }
    if (Clock::now() >= end) {
      probe.end = AddressProbe::End::kSilent;
      return probe;
    }
    ::poll(nullptr, 0, 50);
  }
}

}  // namespace

AddressProbe probeAddress(std::uint32_t interfaceIndex, std::uint32_t ipv4Address,
                          std::chrono::milliseconds wait) {
  // Without an interface index there is nothing to bind the packet socket to, so the table is
  // asked directly.
  if (interfaceIndex != 0) {
    // Only a missing right leads on to the table. Any other failure comes back as a probe with its
    // error set and is returned as it is.
    if (auto probe = probeByArp(interfaceIndex, ipv4Address, wait)) {
      return *probe;
    }
  }
  return probeByNeighbourTable(ipv4Address, wait);
}

}  // namespace ktu

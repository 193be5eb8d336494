// This PC's interfaces from getifaddrs, and the removal of one neighbour
// entry by an rtnetlink request.

#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "link/datagram.h"
#include "link/host-network.h"
#include "link/socket-platform.h"
#include "link/udp-socket.h"

namespace ktu {
namespace {

// A Windows Sockets code where the condition has one, else the errno
// value plus 10000, so that the caller still learns which it was.
std::int32_t hostErrorCode(int error) {
  const std::int32_t code = socketErrorCode(error);
  return code == platform::kUnmappedError ? 10000 + error : code;
}

// Owns one netlink socket of the routing family and closes it when
// destroyed.
class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~NetlinkSocket() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;

  [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

// Netlink lays out messages and attributes on 4-byte boundaries.
constexpr std::size_t netlinkAligned(std::size_t length) {
  return (length + 3U) & ~std::size_t{3};
}

// RTM_DELNEIGH for one IPv4 neighbour: the header, the neighbour's
// interface, and its address as the one attribute.
struct NeighbourDeletion {
  nlmsghdr header;
  ndmsg neighbour;
  rtattr destinationAttribute;
  std::uint32_t destination;  // network order
};
static_assert(sizeof(NeighbourDeletion) ==
              netlinkAligned(sizeof(nlmsghdr)) + netlinkAligned(sizeof(ndmsg)) +
                  netlinkAligned(sizeof(rtattr)) + sizeof(std::uint32_t));

constexpr std::uint32_t kRequestSequence = 1;
constexpr int kAckWaitSeconds = 2;

// The kernel's answer to the request numbered kRequestSequence: 0 or an
// errno value (positive).
int awaitAck(const NetlinkSocket& socket) {
  alignas(nlmsghdr) std::array<std::uint8_t, 8192> buffer{};
  for (;;) {
    const ssize_t received = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
    if (received < 0) {
      const int error = errno;
      if (error == EINTR) {
        continue;
      }
      return error == EAGAIN || error == EWOULDBLOCK ? ETIMEDOUT : error;
    }
    const std::span<const std::uint8_t> messages(buffer.data(), static_cast<std::size_t>(received));
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= messages.size()) {
      nlmsghdr header{};
      std::memcpy(&header, messages.data() + offset, sizeof header);
      if (header.nlmsg_len < sizeof header || header.nlmsg_len > messages.size() - offset) {
        return EBADMSG;
      }
      if (header.nlmsg_type == NLMSG_ERROR && header.nlmsg_seq == kRequestSequence) {
        if (header.nlmsg_len < sizeof header + sizeof(nlmsgerr)) {
          return EBADMSG;
        }
        nlmsgerr answer{};
        std::memcpy(&answer, messages.data() + offset + sizeof header, sizeof answer);
        return -answer.error;
      }
      offset += netlinkAligned(header.nlmsg_len);
    }
  }
}

}  // namespace

std::vector<HostInterface> hostInterfaces() {
  ifaddrs* listed = nullptr;
  if (::getifaddrs(&listed) != 0) {
    return {};
  }
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(listed, &::freeifaddrs);
  std::vector<HostInterface> found;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if ((entry->ifa_flags & IFF_UP) == 0 || entry->ifa_name == nullptr) {
      continue;
    }
    // An address with a label ("eth0:1") comes under the label's name;
    // interface names never hold a colon, so the part before it is the
    // interface.
    const std::string_view label(entry->ifa_name);
    const std::string name(label.substr(0, label.find(':')));
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) {
      continue;  // gone since the list was taken
    }
    auto known = std::find_if(found.begin(), found.end(),
                              [index](const HostInterface& each) { return each.index == index; });
    if (known == found.end()) {
      found.push_back({index, name, {}, {}, (entry->ifa_flags & IFF_LOOPBACK) != 0});
      known = found.end() - 1;
    }
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      sockaddr_in address{};
      std::memcpy(&address, entry->ifa_addr, sizeof address);
      known->ipv4Addresses.push_back(ntohl(address.sin_addr.s_addr));
      sockaddr_in mask{};
      if (entry->ifa_netmask != nullptr) {
        std::memcpy(&mask, entry->ifa_netmask, sizeof mask);
      } else {
        mask.sin_addr.s_addr = INADDR_NONE;  // a subnet of the address alone
      }
      known->ipv4PrefixLengths.push_back(
          static_cast<std::uint8_t>(std::popcount(ntohl(mask.sin_addr.s_addr))));
    }
  }
  return found;
}

std::int32_t forgetNeighbour(std::uint32_t interfaceIndex, std::uint32_t ipv4Address) {
  // 0 names no interface; the platforms differ in what they make of it.
  if (interfaceIndex == 0) {
    return wsa::kInvalidArgument;
  }
  const NetlinkSocket socket;
  if (!socket.isOpen()) {
    return hostErrorCode(errno);
  }
  // The answer is queued before send returns; the wait only guards
  // against a kernel that never answers.
  const timeval ackWait{kAckWaitSeconds, 0};
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &ackWait, sizeof ackWait) != 0) {
    return hostErrorCode(errno);
  }

  NeighbourDeletion request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_DELNEIGH;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  request.header.nlmsg_seq = kRequestSequence;
  request.neighbour.ndm_family = AF_INET;
  request.neighbour.ndm_ifindex = static_cast<int>(interfaceIndex);
  request.destinationAttribute.rta_len =
      static_cast<unsigned short>(sizeof(rtattr) + sizeof request.destination);
  request.destinationAttribute.rta_type = NDA_DST;
  request.destination = htonl(ipv4Address);

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket.fd(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return hostErrorCode(errno);
  }
  const int error = awaitAck(socket);
  // ENOENT: there was no such entry. ENODEV: there is no such interface
  // any more, and its entries went with it.
  if (error == 0 || error == ENOENT || error == ENODEV) {
    return 0;
  }
  return hostErrorCode(error);
}

}  // namespace ktu

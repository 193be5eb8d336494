// What UdpSocket does the same way on every platform, on the calls of
// socket-platform.h.

#include "link/udp-socket.h"

#include <array>
#include <cstring>
#include <string>

#include "link/datagram.h"
#include "link/ipv4-address.h"
#include "link/socket-platform.h"

namespace ktu {
namespace {

// Dotted decimal first; a host name only when that fails.
bool resolveIpv4(std::string_view text, in_addr& out) {
  const std::string name(text);
  if (inet_pton(AF_INET, name.c_str(), &out) == 1) {
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return false;
  }
  std::memcpy(&out, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, sizeof out);
  freeaddrinfo(found);
  return true;
}

sockaddr_in ipv4Address(std::uint32_t hostOrder, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(hostOrder);
  return address;
}

// Both hold the four bytes in wire order.
in_addr platformAddress(const Ipv4Address& address) {
  in_addr converted{};
  std::memcpy(&converted, address.data(), address.size());
  return converted;
}
Ipv4Address addressOf(const in_addr& address) {
  Ipv4Address converted{};
  std::memcpy(converted.data(), &address, converted.size());
  return converted;
}

std::int32_t setIntegerOption(std::intptr_t socket, int level, int name, std::uint32_t value) {
  return platform::setOption(socket, level, name, &value, sizeof value);
}

}  // namespace

void UdpSocket::close() {
  if (isOpen()) {
    platform::closeSocket(handle_);
    handle_ = kNoSocket;
  }
  sendInterface_ = 0;  // a new socket starts on the routing table
  sendAddress_ = {};
}

std::int32_t UdpSocket::open() {
  close();
  const platform::Handle created = platform::openUdpSocket();
  if (created == platform::kNoHandle) {
    return platform::lastError();
  }
  handle_ = created;
  blocking_ = platform::isBlocking(created);
  return 0;
}

std::int32_t UdpSocket::bind(std::uint16_t localPort, std::string_view localAddress) {
  sockaddr_in local = ipv4Address(INADDR_ANY, localPort);
  if (!localAddress.empty() && !resolveIpv4(localAddress, local.sin_addr)) {
    close();
    return wsa::kInvalidArgument;
  }
  if (const std::int32_t error = platform::bindSocket(handle_, local); error != 0) {
    close();
    return error;
  }
  return 0;
}

std::int32_t UdpSocket::openBound(std::uint16_t localPort, std::string_view localAddress) {
  if (const std::int32_t error = open(); error != 0) {
    return error;
  }
  return bind(localPort, localAddress);
}

std::int32_t UdpSocket::setBroadcast(std::int32_t value) {
  return setIntegerOption(handle_, SOL_SOCKET, SO_BROADCAST, static_cast<std::uint32_t>(value));
}

std::int32_t UdpSocket::setReportArrival(std::int32_t value) {
  return setIntegerOption(handle_, IPPROTO_IP, IP_PKTINFO, static_cast<std::uint32_t>(value));
}

Ipv4Address UdpSocket::routeSource(const Ipv4Address& peerAddress) {
  return ipv4FromHostOrder(platform::routeSource(handle_, platformAddress(peerAddress)));
}

std::int32_t UdpSocket::setSendPath(std::uint32_t interfaceIndex, const Ipv4Address& localAddress) {
  if (interfaceIndex != sendInterface_) {
    // Both platforms take the index of an IPv4 interface in network order.
    if (const std::int32_t error =
            setIntegerOption(handle_, IPPROTO_IP, IP_UNICAST_IF, htonl(interfaceIndex));
        error != 0) {
      forgetSendPath();
      return error;
    }
    sendInterface_ = interfaceIndex;
  }
  sendAddress_ = localAddress;
  return 0;
}

void UdpSocket::forgetSendPath() {
  if (sendInterface_ != 0) {
    // Should even this fail, every send fails again and comes back here.
    static_cast<void>(setIntegerOption(handle_, IPPROTO_IP, IP_UNICAST_IF, 0));
  }
  sendInterface_ = 0;
  sendAddress_ = {};
}

std::int32_t UdpSocket::sendTo(std::span<const std::uint8_t> bytes, std::string_view address,
                               std::uint16_t port) {
  in_addr resolved = platformAddress({255, 255, 255, 255});
  if (!address.empty() && !resolveIpv4(address, resolved)) {
    return wsa::kInvalidArgument;
  }
  return sendTo(bytes, addressOf(resolved), port);
}

std::int32_t UdpSocket::sendTo(std::span<const std::uint8_t> bytes, const Ipv4Address& address,
                               std::uint16_t port) {
  sockaddr_in destination = ipv4Address(INADDR_ANY, port);
  destination.sin_addr = platformAddress(address);
  // A receiver without an address sends from 0.0.0.0, which names no host
  // to answer: Linux, and Wine on it, would deliver the datagram to this
  // host itself; Windows refuses it with this code.
  if (destination.sin_addr.s_addr == htonl(INADDR_ANY)) {
    return wsa::kAddressNotAvailable;
  }
  platform::SendResult sent =
      platform::sendDatagram(handle_, bytes, destination, hostOrderOf(sendAddress_));
  // An adapter unplugged and plugged in again comes back under a new index,
  // and the old one fails every send: the same datagram goes again by the
  // routing table, and the next datagram from the receiver names the new
  // path.
  if (sent.pathGone && (sendInterface_ != 0 || sendAddress_ != Ipv4Address{})) {
    forgetSendPath();
    sent = platform::sendDatagram(handle_, bytes, destination, 0);
  }
  return sent.result;
}

UdpSocket::Received platform::arrivalOf(std::int32_t count, const sockaddr_in& sender,
                                        ReceivedMessage& message) {
  UdpSocket::Received received{count, addressOf(sender.sin_addr), ntohs(sender.sin_port)};
  for (ControlRecord* record = firstControlRecord(message); record != nullptr;
       record = nextControlRecord(message, record)) {
    if (record->cmsg_level != IPPROTO_IP || record->cmsg_type != IP_PKTINFO) {
      continue;
    }
    const PacketInfo info = readPacketInfo(*record);
    received.arrivalInterface = info.interfaceIndex;
    received.destinationAddress = addressOf(info.destination);
    // Where the platform does not tell the address to answer from, a
    // unicast destination is that address; a broadcast tells none.
    const std::uint32_t destination = ntohl(info.destination.s_addr);
    const bool unicast = destination != INADDR_BROADCAST && (destination >> 28) != 0xE;
    const std::uint32_t answer = info.answerFrom != 0 ? info.answerFrom : unicast ? destination : 0;
    received.arrivalAddress = ipv4FromHostOrder(answer);
  }
  return received;
}

int waitForDatagram(std::span<UdpSocket* const> sockets, std::int32_t timeoutMs) {
  std::array<platform::PollRecord, platform::kMostWaitedSockets> waiting{};
  std::array<std::size_t, platform::kMostWaitedSockets> indexOf{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < sockets.size() && count < platform::kMostWaitedSockets; ++i) {
    if (sockets[i] != nullptr && sockets[i]->isOpen()) {
      waiting[count].fd = static_cast<decltype(waiting[count].fd)>(sockets[i]->handle_);
      waiting[count].events = platform::kReadable;
      indexOf[count++] = i;
    }
  }
  if (platform::pollSockets(std::span(waiting).first(count), timeoutMs) <= 0) {
    return -1;
  }
  // An error to report counts too: the receive that follows returns it.
  for (std::size_t i = 0; i < count; ++i) {
    if ((waiting[i].revents & (platform::kReadable | POLLERR)) != 0) {
      return static_cast<int>(indexOf[i]);
    }
  }
  return -1;
}

}  // namespace ktu

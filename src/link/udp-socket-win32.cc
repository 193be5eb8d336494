// Windows Sockets behind UdpSocket. Its error numbers are already the ones
// the tool reports.

#include <winsock2.h>
#include <ws2tcpip.h>
// After the two above, which it builds on.
#include <mswsock.h>

#include <array>
#include <cstring>
#include <string>

#include "link/datagram.h"
#include "link/udp-socket.h"

namespace ktu {
namespace {

// What Windows Sockets calls a system call failure.
constexpr std::int32_t kUnmappedError = 10107;

// SIO_UDP_CONNRESET: a vendor ioctl that takes a BOOL in (IOC_IN | IOC_VENDOR | 12).
constexpr DWORD kUdpConnectionResetIoctl = 0x9800000C;

// Started once, on the first socket; never cleaned up, as the endpoint
// lives until the process ends.
bool startSockets() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

std::int32_t lastError() {
  return socketErrorCode(WSAGetLastError());
}

SOCKET handleOf(std::intptr_t handle) {
  return static_cast<SOCKET>(handle);
}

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

}  // namespace

std::int32_t socketErrorCode(int platformError) {
  return platformError > SOCKET_ERROR_BASE ? platformError : kUnmappedError;
}

void UdpSocket::close() {
  if (isOpen()) {
    ::closesocket(handleOf(handle_));
    handle_ = kNoSocket;
  }
}

std::int32_t UdpSocket::openBound(std::uint16_t localPort, std::string_view localAddress) {
  close();
  startSockets();  // a failed start shows as a failed socket()
  const SOCKET created = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (created == INVALID_SOCKET) {
    return lastError();
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(localPort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!localAddress.empty() && !resolveIpv4(localAddress, local.sin_addr)) {
    ::closesocket(created);
    return wsa::kInvalidArgument;
  }
  if (::bind(created, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const std::int32_t error = lastError();
    ::closesocket(created);
    return error;
  }
  handle_ = static_cast<std::intptr_t>(created);
  blocking_ = true;
  return 0;
}

std::int32_t UdpSocket::setReceiveTimeout(std::int32_t milliseconds) {
  const DWORD timeout = static_cast<DWORD>(milliseconds);
  if (::setsockopt(handleOf(handle_), SOL_SOCKET, SO_RCVTIMEO,
                   reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0) {
    return lastError();
  }
  return 0;
}

std::int32_t UdpSocket::setBroadcast(std::int32_t value) {
  const int enabled = value;
  if (::setsockopt(handleOf(handle_), SOL_SOCKET, SO_BROADCAST,
                   reinterpret_cast<const char*>(&enabled), sizeof enabled) != 0) {
    return lastError();
  }
  return 0;
}

std::int32_t UdpSocket::setBlocking() {
  u_long nonBlocking = 0;
  if (::ioctlsocket(handleOf(handle_), static_cast<long>(FIONBIO), &nonBlocking) != 0) {
    return lastError();
  }
  blocking_ = true;
  return 0;
}

// Windows turns an ICMP port-unreachable, drawn by an earlier send, into a
// failure of the next receive (10054), which would end a wait for a reply
// at once instead of at its time-out.
std::int32_t UdpSocket::setConnectionResetReports(std::int32_t value) {
  BOOL enabled = value != 0 ? TRUE : FALSE;
  DWORD returned = 0;
  if (::WSAIoctl(handleOf(handle_), kUdpConnectionResetIoctl, &enabled, sizeof enabled, nullptr, 0,
                 &returned, nullptr, nullptr) != 0) {
    return lastError();
  }
  return 0;
}

namespace {

// WSARecvMsg is reached only through a pointer that the provider hands
// out; it is the same for every socket of the process.
LPFN_WSARECVMSG receiveMessageFunction(SOCKET socket) {
  static const LPFN_WSARECVMSG function = [socket] {
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG found = nullptr;
    DWORD size = 0;
    if (::WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &found, sizeof found,
                   &size, nullptr, nullptr) != 0) {
      return LPFN_WSARECVMSG{nullptr};
    }
    return found;
  }();
  return function;
}

}  // namespace

UdpSocket::Received UdpSocket::receiveFrom(std::span<std::uint8_t> buffer) {
  const SOCKET socket = handleOf(handle_);
  sockaddr_in sender{};
  WSABUF chunk{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
  // Room for the IP_PKTINFO record, which comes only when asked for.
  alignas(WSACMSGHDR) std::array<char, WSA_CMSG_SPACE(sizeof(IN_PKTINFO))> control{};
  WSAMSG message{};
  message.name = reinterpret_cast<sockaddr*>(&sender);
  message.namelen = sizeof sender;
  message.lpBuffers = &chunk;
  message.dwBufferCount = 1;
  message.Control = WSABUF{static_cast<ULONG>(control.size()), control.data()};
  DWORD count = 0;
  const LPFN_WSARECVMSG receiveMessage = receiveMessageFunction(socket);
  // An oversized datagram fails with wsa::kMessageTooLong, a time-out with
  // wsa::kTimedOut: both as the tool reports them.
  if (receiveMessage != nullptr) {
    if (receiveMessage(socket, &message, &count, nullptr, nullptr) == SOCKET_ERROR) {
      return {lastError(), {}, 0};
    }
    if ((message.dwFlags & MSG_TRUNC) != 0) {
      return {wsa::kMessageTooLong, {}, 0};
    }
  } else {
    int senderLength = sizeof sender;
    const int received =
        ::recvfrom(socket, chunk.buf, static_cast<int>(chunk.len), 0, message.name, &senderLength);
    if (received == SOCKET_ERROR) {
      return {lastError(), {}, 0};
    }
    count = static_cast<DWORD>(received);
    message.Control.len = 0;
  }
  if (::inet_ntop(AF_INET, &sender.sin_addr, senderText_.data(), senderText_.size()) == nullptr) {
    return {lastError(), {}, 0};
  }
  Received received{static_cast<std::int32_t>(count), senderText_.data(), ntohs(sender.sin_port)};
  for (WSACMSGHDR* item = WSA_CMSG_FIRSTHDR(&message); item != nullptr;
       item = WSA_CMSG_NXTHDR(&message, item)) {
    if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
      IN_PKTINFO info{};
      std::memcpy(&info, WSA_CMSG_DATA(item), sizeof info);
      received.arrivalInterface = info.ipi_ifindex;
      if (::inet_ntop(AF_INET, &info.ipi_addr, destinationText_.data(), destinationText_.size()) !=
          nullptr) {
        received.destinationAddress = destinationText_.data();
      }
    }
  }
  return received;
}

UdpSocket::Received UdpSocket::receiveQueued(std::span<std::uint8_t> buffer) {
  WSAPOLLFD waiting{handleOf(handle_), POLLRDNORM, 0};
  if (::WSAPoll(&waiting, 1, 0) <= 0 || (waiting.revents & POLLRDNORM) == 0) {
    return {wsa::kWouldBlock, {}, 0};
  }
  return receiveFrom(buffer);
}

std::int32_t UdpSocket::sendTo(std::span<const std::uint8_t> bytes, std::string_view address,
                               std::uint16_t port) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(port);
  if (address.empty()) {
    destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  } else if (!resolveIpv4(address, destination.sin_addr)) {
    return wsa::kInvalidArgument;
  }
  const int sent = ::sendto(handleOf(handle_), reinterpret_cast<const char*>(bytes.data()),
                            static_cast<int>(bytes.size()), 0,
                            reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  if (sent == SOCKET_ERROR) {
    return lastError();
  }
  return sent;
}

std::int32_t UdpSocket::setReportArrival(std::int32_t value) {
  const DWORD enabled = value != 0 ? 1 : 0;
  if (::setsockopt(handleOf(handle_), IPPROTO_IP, IP_PKTINFO,
                   reinterpret_cast<const char*>(&enabled), sizeof enabled) != 0) {
    return lastError();
  }
  return 0;
}

std::int32_t UdpSocket::setSendInterface(std::uint32_t interfaceIndex) {
  // The index of an IPv4 interface goes in network order.
  const DWORD index = htonl(interfaceIndex);
  if (::setsockopt(handleOf(handle_), IPPROTO_IP, IP_UNICAST_IF,
                   reinterpret_cast<const char*>(&index), sizeof index) != 0) {
    return lastError();
  }
  return 0;
}

int waitForDatagram(std::span<UdpSocket* const> sockets, std::int32_t timeoutMs) {
  constexpr std::size_t kMostSockets = 16;
  std::array<WSAPOLLFD, kMostSockets> waiting{};
  std::array<std::size_t, kMostSockets> indexOf{};
  ULONG count = 0;
  for (std::size_t i = 0; i < sockets.size() && count < kMostSockets; ++i) {
    if (sockets[i] != nullptr && sockets[i]->isOpen()) {
      waiting[count] = WSAPOLLFD{handleOf(sockets[i]->handle_), POLLRDNORM, 0};
      indexOf[count++] = i;
    }
  }
  if (count == 0 || ::WSAPoll(waiting.data(), count, timeoutMs) <= 0) {
    return -1;
  }
  for (ULONG i = 0; i < count; ++i) {
    if ((waiting[i].revents & (POLLRDNORM | POLLERR)) != 0) {
      return static_cast<int>(indexOf[i]);
    }
  }
  return -1;
}

}  // namespace ktu

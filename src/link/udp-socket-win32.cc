// Windows Sockets behind UdpSocket: the calls whose form is this platform's.
// Its error numbers are already the ones the tool reports.

#include "link/socket-platform.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "link/datagram.h"
#include "link/udp-socket.h"

namespace ktu {
namespace {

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

SOCKET handleOf(std::intptr_t handle) {
  return static_cast<SOCKET>(handle);
}

// The header of one message: its bytes, its peer's address, and room for
// one IP_PKTINFO record. It points into itself, so it stays where it is
// made.
class MessageFrame {
 public:
  MessageFrame(std::span<std::uint8_t> bytes, sockaddr_in& peer)
      : chunk_{static_cast<ULONG>(bytes.size()), reinterpret_cast<char*>(bytes.data())} {
    header.name = reinterpret_cast<sockaddr*>(&peer);
    header.namelen = sizeof peer;
    header.lpBuffers = &chunk_;
    header.dwBufferCount = 1;
    header.Control = WSABUF{static_cast<ULONG>(control_.size()), control_.data()};
  }
  MessageFrame(const MessageFrame&) = delete;
  MessageFrame& operator=(const MessageFrame&) = delete;
  ~MessageFrame() = default;

  WSAMSG header{};

 private:
  WSABUF chunk_;
  alignas(WSACMSGHDR) std::array<char, WSA_CMSG_SPACE(sizeof(IN_PKTINFO))> control_{};
};

// WSARecvMsg and WSASendMsg are reached through pointers that the provider
// hands out; each is the same for every socket of the process.
template <typename Function>
Function extensionFunction(SOCKET socket, GUID id) {
  Function found = nullptr;
  DWORD size = 0;
  if (::WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &found, sizeof found,
                 &size, nullptr, nullptr) != 0) {
    return nullptr;
  }
  return found;
}

LPFN_WSARECVMSG receiveMessageFunction(SOCKET socket) {
  static const auto function = extensionFunction<LPFN_WSARECVMSG>(socket, WSAID_WSARECVMSG);
  return function;
}

LPFN_WSASENDMSG sendMessageFunction(SOCKET socket) {
  static const auto function = extensionFunction<LPFN_WSASENDMSG>(socket, WSAID_WSASENDMSG);
  return function;
}

}  // namespace

std::int32_t socketErrorCode(int platformError) {
  return platformError > SOCKET_ERROR_BASE ? platformError : platform::kUnmappedError;
}

namespace platform {

Handle openUdpSocket() {
  startSockets();  // a failed start shows as a failed socket()
  const SOCKET created = ::socket(AF_INET, SOCK_DGRAM, 0);
  return created == INVALID_SOCKET ? kNoHandle : static_cast<Handle>(created);
}

void closeSocket(Handle socket) {
  ::closesocket(handleOf(socket));
}

std::int32_t lastError() {
  return socketErrorCode(WSAGetLastError());
}

std::int32_t bindSocket(Handle socket, const sockaddr_in& local) {
  if (::bind(handleOf(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return lastError();
  }
  return 0;
}

// A new socket blocks; there is no call that tells.
bool isBlocking(Handle /*socket*/) {
  return true;
}

std::int32_t setOption(Handle socket, int level, int name, const void* value, std::size_t size) {
  if (::setsockopt(handleOf(socket), level, name, static_cast<const char*>(value),
                   static_cast<int>(size)) != 0) {
    return lastError();
  }
  return 0;
}

SendResult sendDatagram(Handle socket, std::span<const std::uint8_t> bytes,
                        const sockaddr_in& destination, std::uint32_t source) {
  const SOCKET handle = handleOf(socket);
  const LPFN_WSASENDMSG sendMessage = source != 0 ? sendMessageFunction(handle) : nullptr;
  int sent = SOCKET_ERROR;
  if (sendMessage != nullptr) {
    sockaddr_in to = destination;
    // WSASendMsg only reads the bytes, whatever WSABUF's type says.
    MessageFrame frame(std::span(const_cast<std::uint8_t*>(bytes.data()), bytes.size()), to);
    // On send, ipi_addr is the source; the interface stays with
    // IP_UNICAST_IF, which ipi_ifindex 0 leaves in charge.
    IN_PKTINFO info{};
    info.ipi_addr.s_addr = htonl(source);
    WSACMSGHDR* item = WSA_CMSG_FIRSTHDR(&frame.header);
    item->cmsg_level = IPPROTO_IP;
    item->cmsg_type = IP_PKTINFO;
    item->cmsg_len = WSA_CMSG_LEN(sizeof info);
    std::memcpy(WSA_CMSG_DATA(item), &info, sizeof info);
    DWORD count = 0;
    if (sendMessage(handle, &frame.header, 0, &count, nullptr, nullptr) == 0) {
      sent = static_cast<int>(count);
    }
  } else {
    sent = ::sendto(handle, reinterpret_cast<const char*>(bytes.data()),
                    static_cast<int>(bytes.size()), 0,
                    reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  }
  if (sent != SOCKET_ERROR) {
    return {sent, false};
  }
  const std::int32_t error = lastError();
  // WSAEADDRNOTAVAIL, WSAENETDOWN, WSAENETUNREACH: the interface or the
  // source address has gone. WSAEINVAL: what Wine makes of Linux's ENODEV,
  // an interface index that names no interface any more.
  const bool gone = error == 10049 || error == 10050 || error == 10051 || error == 10022;
  return {error, gone};
}

ControlRecord* firstControlRecord(ReceivedMessage& message) {
  return WSA_CMSG_FIRSTHDR(&message);
}

ControlRecord* nextControlRecord(ReceivedMessage& message, ControlRecord* record) {
  return WSA_CMSG_NXTHDR(&message, record);
}

// IN_PKTINFO tells the destination only.
PacketInfo readPacketInfo(const ControlRecord& record) {
  IN_PKTINFO info{};
  std::memcpy(&info, WSA_CMSG_DATA(&record), sizeof info);
  return {info.ipi_ifindex, info.ipi_addr, 0};
}

// A broadcast tells no local address on receive; this is the one that
// answers to its sender.
std::uint32_t routeSource(Handle socket, const in_addr& peer) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr = peer;
  sockaddr_in local{};
  DWORD size = 0;
  if (::WSAIoctl(handleOf(socket), SIO_ROUTING_INTERFACE_QUERY, &destination, sizeof destination,
                 &local, sizeof local, &size, nullptr, nullptr) != 0 ||
      local.sin_family != AF_INET) {
    return 0;
  }
  return ntohl(local.sin_addr.s_addr);
}

int pollSockets(std::span<PollRecord> records, std::int32_t timeoutMs) {
  // WSAPoll refuses an empty set, where poll(2) would just wait.
  if (records.empty()) {
    return 0;
  }
  return ::WSAPoll(records.data(), static_cast<ULONG>(records.size()), timeoutMs);
}

}  // namespace platform

std::int32_t UdpSocket::setReceiveTimeout(std::int32_t milliseconds) {
  const DWORD timeout = static_cast<DWORD>(milliseconds);
  if (::setsockopt(handleOf(handle_), SOL_SOCKET, SO_RCVTIMEO,
                   reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0) {
    return platform::lastError();
  }
  return 0;
}

std::int32_t UdpSocket::setBlocking() {
  u_long nonBlocking = 0;
  if (::ioctlsocket(handleOf(handle_), static_cast<long>(FIONBIO), &nonBlocking) != 0) {
    return platform::lastError();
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
    return platform::lastError();
  }
  return 0;
}

UdpSocket::Received UdpSocket::receiveFrom(std::span<std::uint8_t> buffer) {
  const SOCKET socket = handleOf(handle_);
  sockaddr_in sender{};
  // The IP_PKTINFO record comes only when asked for.
  MessageFrame frame(buffer, sender);
  WSAMSG& message = frame.header;
  DWORD count = 0;
  const LPFN_WSARECVMSG receiveMessage = receiveMessageFunction(socket);
  // An oversized datagram fails with wsa::kMessageTooLong, a time-out with
  // wsa::kTimedOut: both as the tool reports them.
  if (receiveMessage != nullptr) {
    if (receiveMessage(socket, &message, &count, nullptr, nullptr) == SOCKET_ERROR) {
      return {platform::lastError(), {}, 0};
    }
    if ((message.dwFlags & MSG_TRUNC) != 0) {
      return {wsa::kMessageTooLong, {}, 0};
    }
  } else {
    int senderLength = sizeof sender;
    const int received =
        ::recvfrom(socket, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()),
                   0, message.name, &senderLength);
    if (received == SOCKET_ERROR) {
      return {platform::lastError(), {}, 0};
    }
    count = static_cast<DWORD>(received);
    message.Control.len = 0;
  }
  return platform::arrivalOf(static_cast<std::int32_t>(count), sender, message);
}

UdpSocket::Received UdpSocket::receiveQueued(std::span<std::uint8_t> buffer) {
  WSAPOLLFD waiting{handleOf(handle_), POLLRDNORM, 0};
  if (::WSAPoll(&waiting, 1, 0) <= 0 || (waiting.revents & POLLRDNORM) == 0) {
    return {wsa::kWouldBlock, {}, 0};
  }
  return receiveFrom(buffer);
}

}  // namespace ktu

// BSD sockets behind UdpSocket: the calls whose form is this platform's,
// and errors in the Windows Sockets numbering.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "link/datagram.h"
#include "link/socket-platform.h"
#include "link/udp-socket.h"

namespace ktu {
namespace {

// errno values are not the 4.3BSD numbers that Windows Sockets codes are
// built from, so each condition is named explicitly.
constexpr auto kErrnoToWinsock = std::to_array<std::pair<int, std::int32_t>>({
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},
    {EPERM, 10013},        {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},       {ENFILE, 10024},          {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},  {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {ENOBUFS, 10055},         {ENOMEM, 10055},
    {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059}, {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},
    {ELOOP, 10062},        {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065}, {ENOTEMPTY, 10066},       {EUSERS, 10068},
    {EDQUOT, 10069},       {ESTALE, 10070},          {EREMOTE, 10071},
});

int fd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// The header of one message: its bytes, its peer's address, and room for
// one IP_PKTINFO record. It points into itself, so it stays where it is
// made.
class MessageFrame {
 public:
  MessageFrame(std::span<std::uint8_t> bytes, sockaddr_in& peer)
      : chunk_{bytes.data(), bytes.size()} {
    header.msg_name = &peer;
    header.msg_namelen = sizeof peer;
    header.msg_iov = &chunk_;
    header.msg_iovlen = 1;
    header.msg_control = control_.data();
    header.msg_controllen = control_.size();
  }
  MessageFrame(const MessageFrame&) = delete;
  MessageFrame& operator=(const MessageFrame&) = delete;
  ~MessageFrame() = default;

  msghdr header{};

 private:
  iovec chunk_;
  alignas(cmsghdr) std::array<std::uint8_t, CMSG_SPACE(sizeof(in_pktinfo))> control_{};
};

}  // namespace

std::int32_t socketErrorCode(int platformError) {
  for (const auto& [errnoValue, code] : kErrnoToWinsock) {
    if (errnoValue == platformError) {
      return code;
    }
  }
  return platform::kUnmappedError;
}

namespace platform {

Handle openUdpSocket() {
  const int created = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return created < 0 ? kNoHandle : created;
}

void closeSocket(Handle socket) {
  ::close(fd(socket));
}

std::int32_t lastError() {
  return socketErrorCode(errno);
}

std::int32_t bindSocket(Handle socket, const sockaddr_in& local) {
  if (::bind(fd(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return lastError();
  }
  return 0;
}

bool isBlocking(Handle socket) {
  return (::fcntl(fd(socket), F_GETFL) & O_NONBLOCK) == 0;
}

std::int32_t setOption(Handle socket, int level, int name, const void* value, std::size_t size) {
  if (::setsockopt(fd(socket), level, name, value, static_cast<socklen_t>(size)) != 0) {
    return lastError();
  }
  return 0;
}

SendResult sendDatagram(Handle socket, std::span<const std::uint8_t> bytes,
                        const sockaddr_in& destination, std::uint32_t source) {
  sockaddr_in to = destination;
  // sendmsg only reads the bytes, whatever iovec's type says.
  MessageFrame frame(std::span(const_cast<std::uint8_t*>(bytes.data()), bytes.size()), to);
  if (source == 0) {
    frame.header.msg_control = nullptr;
    frame.header.msg_controllen = 0;
  } else {
    // The source, as ipi_spec_dst named it on receive. The interface stays
    // with IP_UNICAST_IF: ipi_ifindex 0 leaves it to that.
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(source);
    cmsghdr* item = CMSG_FIRSTHDR(&frame.header);
    item->cmsg_level = IPPROTO_IP;
    item->cmsg_type = IP_PKTINFO;
    item->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(item), &info, sizeof info);
  }
  const ssize_t sent = ::sendmsg(fd(socket), &frame.header, 0);
  if (sent >= 0) {
    return {static_cast<std::int32_t>(sent), false};
  }
  const int error = errno;
  // ENODEV: the interface index names no interface any more; ENXIO the
  // same from the device layer; ENETUNREACH and EADDRNOTAVAIL: the source
  // address is no longer the host's, or its interface is down.
  const bool gone =
      error == ENODEV || error == ENXIO || error == ENETUNREACH || error == EADDRNOTAVAIL;
  return {socketErrorCode(error), gone};
}

ControlRecord* firstControlRecord(ReceivedMessage& message) {
  return CMSG_FIRSTHDR(&message);
}

ControlRecord* nextControlRecord(ReceivedMessage& message, ControlRecord* record) {
  return CMSG_NXTHDR(&message, record);
}

PacketInfo readPacketInfo(const ControlRecord& record) {
  in_pktinfo info{};
  std::memcpy(&info, CMSG_DATA(&record), sizeof info);
  // ipi_spec_dst: the address the kernel would answer the sender from; on
  // an interface with several, the one in the sender's subnet.
  return {static_cast<std::uint32_t>(info.ipi_ifindex), info.ipi_addr,
          ntohl(info.ipi_spec_dst.s_addr)};
}

// Every receive tells the address to answer from (ipi_spec_dst), so the
// routing table need never be asked.
std::uint32_t routeSource(Handle /*socket*/, const in_addr& /*peer*/) {
  return 0;
}

int pollSockets(std::span<PollRecord> records, std::int32_t timeoutMs) {
  return ::poll(records.data(), records.size(), timeoutMs);
}

}  // namespace platform

std::int32_t UdpSocket::setReceiveTimeout(std::int32_t milliseconds) {
  timeval timeout{};
  timeout.tv_sec = milliseconds / 1000;
  timeout.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  if (::setsockopt(fd(handle_), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    return platform::lastError();
  }
  return 0;
}

std::int32_t UdpSocket::setBlocking() {
  const int flags = ::fcntl(fd(handle_), F_GETFL);
  if (flags < 0 || ::fcntl(fd(handle_), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return platform::lastError();
  }
  blocking_ = true;
  return 0;
}

// Linux hands ICMP errors only to connected UDP sockets, or to those that
// ask with IP_RECVERR, so receives on this one never fail for them and
// there is nothing to switch.
std::int32_t UdpSocket::setConnectionResetReports(std::int32_t /*value*/) {
  return isOpen() ? 0 : socketErrorCode(ENOTSOCK);
}

namespace {

// One recvmsg with `flags` added. `blocking` tells what an EAGAIN means.
UdpSocket::Received receiveMessage(int socket, bool blocking, int flags,
                                   std::span<std::uint8_t> buffer) {
  sockaddr_in sender{};
  // The IP_PKTINFO record comes only when asked for.
  MessageFrame frame(buffer, sender);
  // MSG_TRUNC makes Linux report the datagram's real length, so that an
  // oversized one is refused instead of silently cut.
  const ssize_t count = ::recvmsg(socket, &frame.header, MSG_TRUNC | flags);
  if (count < 0) {
    const int error = errno;
    // A blocking socket says EAGAIN only when its receive time-out expired.
    if (blocking && (error == EAGAIN || error == EWOULDBLOCK)) {
      return {wsa::kTimedOut, {}, 0};
    }
    return {socketErrorCode(error), {}, 0};
  }
  if (static_cast<std::size_t>(count) > buffer.size()) {
    return {wsa::kMessageTooLong, {}, 0};
  }
  return platform::arrivalOf(static_cast<std::int32_t>(count), sender, frame.header);
}

}  // namespace

UdpSocket::Received UdpSocket::receiveFrom(std::span<std::uint8_t> buffer) {
  return receiveMessage(fd(handle_), blocking_, 0, buffer);
}

UdpSocket::Received UdpSocket::receiveQueued(std::span<std::uint8_t> buffer) {
  // Not a poll and then a receive: Linux may drop a queued datagram with a
  // bad checksum between the two, and the receive would then wait.
  return receiveMessage(fd(handle_), false, MSG_DONTWAIT, buffer);
}

}  // namespace ktu

// What udp-socket.cc needs from the platform: the system's socket
// declarations, which have the same names on both platforms but live in
// different headers, and the few calls whose form differs. Each platform
// file (udp-socket-posix.cc, udp-socket-win32.cc) defines these calls;
// nothing outside src/link includes this header.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After both, which it builds on.
#include <mswsock.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <span>

#include "link/udp-socket.h"

namespace ktu::platform {

// A received message and one of its control records, as each platform
// names them; their fields are named alike.
#ifdef _WIN32
using ReceivedMessage = WSAMSG;
using ControlRecord = WSACMSGHDR;
// One socket of a wait, and the event that a datagram is queued.
using PollRecord = WSAPOLLFD;
inline constexpr short kReadable = POLLRDNORM;
#else
using ReceivedMessage = msghdr;
using ControlRecord = cmsghdr;
using PollRecord = pollfd;
inline constexpr short kReadable = POLLIN;
#endif

// What Windows Sockets calls a system call failure: the code for every
// condition that has no name of its own there.
inline constexpr std::int32_t kUnmappedError = 10107;

// A socket as UdpSocket holds it; kNoHandle for none.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// A new IPv4 UDP socket, or kNoHandle; lastError() then tells why.
Handle openUdpSocket();
void closeSocket(Handle socket);
// The last failure as a Windows Sockets code.
std::int32_t lastError();

// 0 or an error code.
std::int32_t bindSocket(Handle socket, const sockaddr_in& local);
// Whether receives wait for a datagram: a new socket's mode.
bool isBlocking(Handle socket);
// 0 or an error code.
std::int32_t setOption(Handle socket, int level, int name, const void* value, std::size_t size);
struct SendResult {
  std::int32_t result;  // a byte count or an error code
  // The failure is one that the send path can cause: its interface or its
  // source address is no longer there.
  bool pathGone;
};
// From `source` (host order), or from the address the routing table
// chooses when it is 0.
SendResult sendDatagram(Handle socket, std::span<const std::uint8_t> bytes,
                        const sockaddr_in& destination, std::uint32_t source);
// The walk over a received message's control records.
ControlRecord* firstControlRecord(ReceivedMessage& message);
ControlRecord* nextControlRecord(ReceivedMessage& message, ControlRecord* record);

// What an IP_PKTINFO record tells of a datagram received.
struct PacketInfo {
  std::uint32_t interfaceIndex;
  in_addr destination;  // the address it was sent to
  // Host order: the local address that an answer to its sender leaves
  // from, or 0 where the platform does not tell.
  std::uint32_t answerFrom;
};
PacketInfo readPacketInfo(const ControlRecord& record);

// Written once, in udp-socket.cc, for both platform files: the record of a
// datagram that a receive took in.
UdpSocket::Received arrivalOf(std::int32_t count, const sockaddr_in& sender,
                              ReceivedMessage& message);

// The local address (host order) that the routing table sends to `peer`
// from, or 0 where the platform does not tell.
std::uint32_t routeSource(Handle socket, const in_addr& peer);
// The most sockets that one wait takes: a receiver has one per port.
inline constexpr std::size_t kMostWaitedSockets = 16;
// Waits at most `timeoutMs` until one of `records` has an event; returns
// how many have, 0 after the time-out or with none to wait for, or -1.
int pollSockets(std::span<PollRecord> records, std::int32_t timeoutMs);

}  // namespace ktu::platform

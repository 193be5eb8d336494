// The platform's IPv4 UDP socket, behind one small interface. Each platform
// has one implementation file (udp-socket-posix.cc, udp-socket-win32.cc);
// nothing else in the tool touches the sockets layer.
//
// Every operation returns 0 or a byte count on success and an error code in
// the Windows Sockets numbering (above 10000) on failure; never a negative
// number.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "link/ipv4-address.h"

namespace ktu {

// Owns at most one open socket and closes it when destroyed.
class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket() { close(); }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  [[nodiscard]] bool isOpen() const { return handle_ != kNoSocket; }
  void close();

  // Creates a socket that is not bound yet. An option that must hold for
  // every datagram the socket takes in, setReportArrival above all, is set
  // between this and bind: the kernel decides what a datagram will report
  // when it queues it.
  std::int32_t open();
  // Binds the open socket to `localPort` on all local addresses, or on
  // `localAddress` when one is given. When the bind fails the socket is
  // closed again.
  std::int32_t bind(std::uint16_t localPort, std::string_view localAddress = {});
  // open and bind in one.
  std::int32_t openBound(std::uint16_t localPort, std::string_view localAddress = {});
  std::int32_t setReceiveTimeout(std::int32_t milliseconds);
  std::int32_t setBroadcast(std::int32_t value);
  std::int32_t setBlocking();
  // With `value` zero, an ICMP port-unreachable that a send draws no longer
  // makes a later receive fail.
  std::int32_t setConnectionResetReports(std::int32_t value);
  // Makes every receive also tell the address a datagram was sent to, so
  // that a listener on all addresses can tell a broadcast from a unicast,
  // and the local interface it came in by.
  std::int32_t setReportArrival(std::int32_t value);
  // Every later send leaves by the interface with this index, whatever the
  // routing table says: a limited broadcast then reaches that segment also
  // on a host with no default route, or with its default route elsewhere.
  // It leaves from `localAddress`: on an interface with addresses in
  // several subnets, the one the peer can answer; 0.0.0.0 leaves that to
  // the routing table. Costs a system call only when the interface changes.
  std::int32_t setSendPath(std::uint32_t interfaceIndex, const Ipv4Address& localAddress);
  // The local address by which the routing table reaches `peerAddress`,
  // where the platform tells it (a system call then); else 0.0.0.0.
  Ipv4Address routeSource(const Ipv4Address& peerAddress);
  // Sends follow the routing table again.
  void forgetSendPath();

  struct Received {
    std::int32_t result;  // byte count or error code
    Ipv4Address senderAddress;
    std::uint16_t senderPort;
    // None unless setReportArrival is on.
    std::optional<Ipv4Address> destinationAddress = {};
    // The local interface's index; 0 unless setReportArrival is on.
    std::uint32_t arrivalInterface = 0;
    // The local address that an answer to the sender leaves from; 0.0.0.0
    // unless setReportArrival is on and the platform tells.
    Ipv4Address arrivalAddress = {};
  };
  // One datagram into `buffer`. A datagram longer than the buffer fails with
  // wsa::kMessageTooLong; the expiry of the receive time-out with wsa::kTimedOut.
  Received receiveFrom(std::span<std::uint8_t> buffer);
  // The same, but only a datagram that is queued already: with none,
  // wsa::kWouldBlock at once, whatever the socket's blocking mode.
  Received receiveQueued(std::span<std::uint8_t> buffer);

  // Sends to `address` (dotted decimal or a host name), or to
  // 255.255.255.255 when `address` is empty. wsa::kInvalidArgument when it
  // resolves to nothing; wsa::kAddressNotAvailable, without sending, when
  // it is 0.0.0.0. When the send path has gone (its interface unplugged,
  // its address no longer the host's), forgets it and sends again by the
  // routing table.
  std::int32_t sendTo(std::span<const std::uint8_t> bytes, std::string_view address,
                      std::uint16_t port);
  // The same to an address already read: nothing to resolve.
  std::int32_t sendTo(std::span<const std::uint8_t> bytes, const Ipv4Address& address,
                      std::uint16_t port);

 private:
  friend int waitForDatagram(std::span<UdpSocket* const> sockets, std::int32_t timeoutMs);
  static constexpr std::intptr_t kNoSocket = -1;
  std::intptr_t handle_ = kNoSocket;
  bool blocking_ = false;
  std::uint32_t sendInterface_ = 0;
  Ipv4Address sendAddress_{};
};

// Waits until one of the open `sockets` has a datagram queued, for at most
// `timeoutMs`. Returns the index of such a socket, or -1 when none has one
// (time-out, interruption by a signal, or no open socket). The tool itself
// has one socket and never needs it; a receiver with one socket per port
// does.
int waitForDatagram(std::span<UdpSocket* const> sockets, std::int32_t timeoutMs);

// The platform's error number for the last failure, as a Windows Sockets
// code. Exposed for tests of the numbering.
std::int32_t socketErrorCode(int platformError);

}  // namespace ktu

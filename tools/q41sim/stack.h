// The IP stack that the receiver's sockets belong to, chosen at run time
// (--stack): the system's own, or lwIP on a TAP device (lwip/). The
// listeners, the status socket and the reply sender see only this.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "link/udp-socket.h"
#include "receiver/protocol.h"

namespace q41sim {

class WireLog;
struct Options;

// One UDP socket of the stack. Operations and results are those of
// ktu::UdpSocket: 0 or a byte count, else a Windows Sockets error code.
class Socket {
 public:
  using Received = ktu::UdpSocket::Received;

  Socket() = default;
  virtual ~Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&&) = delete;
  Socket& operator=(Socket&&) = delete;

  [[nodiscard]] virtual bool isOpen() const = 0;
  virtual void close() = 0;
  virtual std::int32_t open() = 0;
  // On all local addresses when `localAddress` is empty; closes the socket
  // again when the bind fails.
  virtual std::int32_t bind(std::uint16_t localPort, std::string_view localAddress) = 0;
  virtual std::int32_t setReceiveTimeout(std::int32_t milliseconds) = 0;
  virtual std::int32_t setBroadcast(std::int32_t value) = 0;
  // Every receive then also tells the address the datagram was sent to.
  virtual std::int32_t setReportArrival(std::int32_t value) = 0;
  // Every later send, broadcasts too, leaves by the interface `name`,
  // whatever the routing table says: one without an address has no route.
  virtual std::int32_t setSendInterface(std::string_view name) = 0;
  virtual Received receiveFrom(std::span<std::uint8_t> buffer) = 0;
  // To 255.255.255.255 when `address` is empty.
  virtual std::int32_t sendTo(std::span<const std::uint8_t> bytes, std::string_view address,
                              std::uint16_t port) = 0;

  std::int32_t openBound(std::uint16_t localPort, std::string_view localAddress = {}) {
    const std::int32_t error = open();
    return error != 0 ? error : bind(localPort, localAddress);
  }
};

// Moves the receiver's own address, as set-IP asks.
class AddressMover {
 public:
  AddressMover() = default;
  virtual ~AddressMover() = default;
  AddressMover(const AddressMover&) = delete;
  AddressMover& operator=(const AddressMover&) = delete;
  AddressMover(AddressMover&&) = delete;
  AddressMover& operator=(AddressMover&&) = delete;

  // True when the receiver has `to` in place of `from`.
  virtual bool move(const ktu::Ipv4Address& from, const ktu::Ipv4Address& to) = 0;
};

class Stack {
 public:
  Stack() = default;
  virtual ~Stack() = default;
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  Stack(Stack&&) = delete;
  Stack& operator=(Stack&&) = delete;

  // A socket of this stack, not open yet.
  virtual std::unique_ptr<Socket> socket() = 0;
  // As ktu::waitForDatagram, over sockets of this stack: the index of one
  // with a datagram queued, or -1 after `timeoutMs`.
  virtual int waitForDatagram(std::span<Socket* const> sockets, std::int32_t timeoutMs) = 0;
  virtual AddressMover& mover() = 0;
};

// The stack that the options name, started; none when it cannot start (the
// reason is on standard error).
std::unique_ptr<Stack> startStack(const Options& options, WireLog& log);

}  // namespace q41sim

/*
 * Puts ktu's UDP socket and the ip utility behind the simulator's Stack interface. LinuxSocket
 * forwards to the ktu::UdpSocket it owns; LinuxStack creates such sockets, waits on several at
 * once and lends out its one mover.
 */
#include "linux-stack.h"

#include <net/if.h>

#include <string>
#include <vector>

#include "address-mover.h"
#include "link/datagram.h"

namespace q41sim {
namespace {

class LinuxSocket final : public Socket {
 public:
  [[nodiscard]] bool isOpen() const override { return socket_.isOpen(); }
  void close() override { socket_.close(); }
  std::int32_t open() override { return socket_.open(); }
  std::int32_t bind(std::uint16_t localPort, std::string_view localAddress) override {
    return socket_.bind(localPort, localAddress);
  }
  std::int32_t setReceiveTimeout(std::int32_t milliseconds) override {
    return socket_.setReceiveTimeout(milliseconds);
  }
  std::int32_t setBroadcast(std::int32_t value) override { return socket_.setBroadcast(value); }
  std::int32_t setReportArrival(std::int32_t value) override {
    return socket_.setReportArrival(value);
  }
  std::int32_t setSendInterface(std::string_view name) override {
    // if_nametoindex needs a terminated string, which a string_view does not promise, hence the
    // copy. Index 0 means no such interface and becomes an invalid-argument code, so it never
    // reaches setSendPath.
    const unsigned index = ::if_nametoindex(std::string(name).c_str());
    if (index == 0) {
      return ktu::wsa::kInvalidArgument;
    }
    return socket_.setSendPath(index, {});
  }
  Received receiveFrom(std::span<std::uint8_t> buffer) override {
    return socket_.receiveFrom(buffer);
  }
  std::int32_t sendTo(std::span<const std::uint8_t> bytes, std::string_view address,
                      std::uint16_t port) override {
    return socket_.sendTo(bytes, address, port);
  }

  ktu::UdpSocket& native() { return socket_; }

 private:
  ktu::UdpSocket socket_;
};

class LinuxStack final : public Stack {
 public:
  LinuxStack(const Options& options, WireLog& log)
      : mover_(options.interfaceName, options.prefixLength, log) {}

  std::unique_ptr<Socket> socket() override { return std::make_unique<LinuxSocket>(); }

  int waitForDatagram(std::span<Socket* const> sockets, std::int32_t timeoutMs) override {
    // The vector is a member reused from call to call, so two waits on one stack must not overlap.
    // It keeps the caller's order, so a position means the same socket in both.
    native_.clear();
    for (Socket* socket : sockets) {
      // Every socket of this stack is one of its own.
      native_.push_back(&dynamic_cast<LinuxSocket&>(*socket).native());
    }
    return ktu::waitForDatagram(native_, timeoutMs);
  }

  AddressMover& mover() override { return mover_; }

 private:
  IpUtilityMover mover_;
  std::vector<ktu::UdpSocket*> native_;
};

}  // namespace

// The mover inside keeps a reference to log, so log must outlive the returned stack.
std::unique_ptr<Stack> linuxStack(const Options& options, WireLog& log) {
  return std::make_unique<LinuxStack>(options, log);
}

}  // namespace q41sim

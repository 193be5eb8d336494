#include "lwip-stack.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "addresses.h"
#include "arrivals.h"
#include "link/datagram.h"
#include "tap-device.h"

extern "C" {
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/sockets.h"
#include "lwip/tcpip.h"
}

namespace q41sim {
namespace {

// lwIP is one per process, its network interface with it: static storage,
// since lwIP's own threads go on using it until the process ends.
netif theNetif{};
TapDevice theDevice;

// The core API (netif_*) is called with lwIP's core lock held.
class CoreLock {
 public:
  CoreLock() { sys_lock_tcpip_core(); }
  ~CoreLock() { sys_unlock_tcpip_core(); }
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
  CoreLock(CoreLock&&) = delete;
  CoreLock& operator=(CoreLock&&) = delete;
};

// Every frame from the TAP device, on its reader's thread, before lwIP's
// own thread takes it.
void noteFrame(Arrivals& arrivals, const pbuf* frame) {
  std::array<std::uint8_t, kArrivalFrameLength> bytes{};
  const std::uint16_t copied = pbuf_copy_partial(frame, bytes.data(), bytes.size(), 0);
  if (auto arrival = readArrival(std::span(bytes).first(copied))) {
    arrivals.note(std::move(*arrival));
  }
}

std::int32_t lastError() {
  return ktu::socketErrorCode(errno);
}

ip4_addr_t lwipAddress(const ktu::Ipv4Address& address) {
  ip4_addr_t converted{};
  std::memcpy(&converted.addr, address.data(), address.size());  // both in network order
  return converted;
}

ip4_addr_t netmask(unsigned prefixLength) {
  ip4_addr_t mask{};
  mask.addr = htonl(prefixLength == 0 ? 0U : ~std::uint32_t{0} << (32 - prefixLength));
  return mask;
}

class LwipSocket final : public Socket {
 public:
  explicit LwipSocket(Arrivals& arrivals) : arrivals_(arrivals) {}
  ~LwipSocket() override { close(); }
  LwipSocket(const LwipSocket&) = delete;
  LwipSocket& operator=(const LwipSocket&) = delete;
  LwipSocket(LwipSocket&&) = delete;
  LwipSocket& operator=(LwipSocket&&) = delete;

  [[nodiscard]] bool isOpen() const override { return fd_ >= 0; }
  [[nodiscard]] int fd() const { return fd_; }

  void close() override {
    if (fd_ >= 0) {
      lwip_close(fd_);
      fd_ = -1;
    }
  }

  std::int32_t open() override {
    close();
    fd_ = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    return fd_ < 0 ? lastError() : 0;
  }

  std::int32_t bind(std::uint16_t localPort, std::string_view localAddress) override {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(localPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!localAddress.empty() && !toAddress(localAddress, local.sin_addr)) {
      close();
      return ktu::wsa::kInvalidArgument;
    }
    if (lwip_bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      const std::int32_t error = lastError();
      close();
      return error;
    }
    port_ = localPort;
    return 0;
  }

  std::int32_t setReceiveTimeout(std::int32_t milliseconds) override {
    const timeval timeout{milliseconds / 1000,
                          static_cast<suseconds_t>(milliseconds % 1000) * 1000};
    return setOption(SO_RCVTIMEO, &timeout, sizeof timeout);
  }

  std::int32_t setBroadcast(std::int32_t value) override {
    const int on = value;
    return setOption(SO_BROADCAST, &on, sizeof on);
  }

  // lwIP has the one interface, the TAP device, and every datagram leaves by it.
  std::int32_t setSendInterface(std::string_view /*name*/) override {
    return isOpen() ? 0 : ktu::socketErrorCode(ENOTSOCK);
  }

  std::int32_t setReportArrival(std::int32_t value) override {
    if (!isOpen()) {
      return ktu::socketErrorCode(ENOTSOCK);
    }
    reportArrival_ = value != 0;
    return 0;
  }

  Received receiveFrom(std::span<std::uint8_t> buffer) override {
    // lwIP cuts a datagram to the buffer without saying so; one byte more
    // shows that it was longer.
    scratch_.resize(buffer.size() + 1);
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t count = lwip_recvfrom(fd_, scratch_.data(), scratch_.size(), 0,
                                        reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (count < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT) {
        return {ktu::wsa::kTimedOut, {}, 0};
      }
      return {ktu::socketErrorCode(error), {}, 0};
    }
    const auto length = static_cast<std::size_t>(count);
    if (length > buffer.size()) {
      return {ktu::wsa::kMessageTooLong, {}, 0};
    }
    std::copy_n(scratch_.begin(), length, buffer.begin());
    ktu::Ipv4Address source{};
    std::memcpy(source.data(), &sender.sin_addr.s_addr, source.size());
    Received received{static_cast<std::int32_t>(count), source, ntohs(sender.sin_port)};
    if (reportArrival_) {
      if (const auto destination =
              arrivals_.take(source, received.senderPort, port_, buffer.first(length))) {
        received.destinationAddress = *destination;
        received.arrivalInterface = netif_get_index(&theNetif);
      }
    }
    return received;
  }

  std::int32_t sendTo(std::span<const std::uint8_t> bytes, std::string_view address,
                      std::uint16_t port) override {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (!address.empty() && !toAddress(address, destination.sin_addr)) {
      return ktu::wsa::kInvalidArgument;
    }
    const ssize_t sent =
        lwip_sendto(fd_, bytes.data(), bytes.size(), 0,
                    reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    return sent < 0 ? lastError() : static_cast<std::int32_t>(sent);
  }

 private:
  static bool toAddress(std::string_view text, in_addr& out) {
    const std::string copy(text);
    return ::inet_pton(AF_INET, copy.c_str(), &out) == 1;
  }

  std::int32_t setOption(int name, const void* value, socklen_t size) const {
    if (lwip_setsockopt(fd_, SOL_SOCKET, name, value, size) != 0) {
      return lastError();
    }
    return 0;
  }

  Arrivals& arrivals_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool reportArrival_ = false;
  std::vector<std::uint8_t> scratch_;
};

class LwipStack final : public Stack, public AddressMover {
 public:
  LwipStack(const Options& options, WireLog& log)
      : log_(log), interface_(options.interfaceName), prefixLength_(options.prefixLength) {}

  bool start(const Options& options);

  std::unique_ptr<Socket> socket() override { return std::make_unique<LwipSocket>(arrivals_); }

  int waitForDatagram(std::span<Socket* const> sockets, std::int32_t timeoutMs) override {
    polled_.clear();
    indices_.clear();
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      // Every socket of this stack is one of its own.
      const auto& socket = dynamic_cast<const LwipSocket&>(*sockets[i]);
      if (socket.isOpen()) {
        polled_.push_back({socket.fd(), POLLIN, 0});
        indices_.push_back(static_cast<int>(i));
      }
    }
    if (polled_.empty() ||
        lwip_poll(polled_.data(), static_cast<nfds_t>(polled_.size()), timeoutMs) <= 0) {
      return -1;
    }
    for (std::size_t i = 0; i < polled_.size(); ++i) {
      if ((polled_[i].revents & POLLIN) != 0) {
        return indices_[i];
      }
    }
    return -1;
  }

  AddressMover& mover() override { return *this; }

  // netif_set_addr as a device's firmware calls it: lwIP moves the sockets
  // bound to the old address along and announces the new one by a
  // gratuitous ARP.
  bool move(const ktu::Ipv4Address& from, const ktu::Ipv4Address& to) override {
    const ip4_addr_t address = lwipAddress(to);
    const ip4_addr_t mask = netmask(prefixLength_);
    const ip4_addr_t gateway{};
    {
      const CoreLock lock;
      netif_set_addr(&theNetif, &address, &mask, &gateway);
    }
    log_.note("moved from=" + dottedDecimal(from) + " to=" + dottedDecimal(to) + "/" +
              std::to_string(prefixLength_) + " dev=" + interface_);
    return true;
  }

 private:
  WireLog& log_;
  std::string interface_;
  unsigned prefixLength_;
  Arrivals arrivals_;
  std::vector<pollfd> polled_;
  std::vector<int> indices_;
  // Ends before arrivals_, which it writes to.
  std::jthread reader_;
};

// Attached, the device has its carrier at once, but the kernel tells the
// bridge it is a port of only when it next gets round to link changes, up to
// a second later: what is sent before that is lost. The operational state
// changes in the same step.
bool waitForLink(const std::string& name) {
  constexpr auto kStep = std::chrono::milliseconds(10);
  constexpr int kSteps = 300;
  for (int i = 0; i < kSteps; ++i) {
    std::ifstream state("/sys/class/net/" + name + "/operstate");
    std::string word;
    if (state >> word && word == "up") {
      return true;
    }
    std::this_thread::sleep_for(kStep);
  }
  return false;
}

bool isTapDevice(const std::string& name) {
  // sysfs shows the devices of the namespace it was mounted in, which `ip
  // netns exec` makes this one.
  return ::access(("/sys/class/net/" + name + "/tun_flags").c_str(), F_OK) == 0;
}

bool LwipStack::start(const Options& options) {
  if (if_nametoindex(interface_.c_str()) == 0 || !isTapDevice(interface_)) {
    std::cerr << "q41sim: no TAP device " << interface_
              << " in this network namespace (--stack lwip runs on one)\n";
    return false;
  }
  // lwIP's threads and the device's reader leave the stop signals to this
  // one, whose loop looks for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &before);

  std::promise<void> ready;
  tcpip_init([](void* done) { static_cast<std::promise<void>*>(done)->set_value(); }, &ready);
  ready.get_future().wait();
  std::copy_n(interface_.c_str(), interface_.size() + 1, theDevice.name.begin());

  const ip4_addr_t address = lwipAddress(options.ip);
  const ip4_addr_t mask = netmask(prefixLength_);
  const ip4_addr_t gateway{};
  bool added = false;
  {
    const CoreLock lock;
    added = netif_add(&theNetif, &address, &mask, &gateway, &theDevice, tapDeviceInit,
                      tcpip_input) != nullptr;
    if (added) {
      std::copy(options.mac.begin(), options.mac.end(), std::begin(theNetif.hwaddr));
      // Broadcasts to 255.255.255.255 leave by the default interface.
      netif_set_default(&theNetif);
      netif_set_up(&theNetif);
    }
  }
  if (added) {
    reader_ = std::jthread([this](const std::stop_token& stop) {
      readFrames(
          theNetif, [this](const pbuf* frame) { noteFrame(arrivals_, frame); }, stop);
    });
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (added && !waitForLink(interface_)) {
    std::cerr << "q41sim: " << interface_ << " has no link\n";
    return false;
  }
  if (!added) {
    std::cerr << "q41sim: lwIP cannot use " << interface_ << "\n";  // the device said why
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Stack> lwipStack(const Options& options, WireLog& log) {
  auto stack = std::make_unique<LwipStack>(options, log);
  if (!stack->start(options)) {
    return nullptr;
  }
  return stack;
}

}  // namespace q41sim

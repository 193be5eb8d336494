/*
 * Carries Ethernet frames between lwIP and a TAP device. tapDeviceInit opens the device and must
 * have succeeded before readFrames polls its descriptor. Outgoing frames pass through
 * etharp_output to writeFrame; incoming ones are read in a loop, shown to `seen` and passed to the
 * netif's input function. Both directions find the descriptor through the TapDevice in the netif's
 * state.
 */
#include "tap-device.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>

extern "C" {
#include "lwip/etharp.h"
#include "lwip/tcpip.h"
}

namespace q41sim {
namespace {

// The longest frame, with a VLAN tag, without the frame check sequence.
constexpr std::size_t kLongestFrame = 1518;

TapDevice& deviceOf(const netif* inp) {
  return *static_cast<TapDevice*>(inp->state);
}

extern "C" err_t writeFrame(netif* inp, pbuf* frame) {
  std::array<std::uint8_t, kLongestFrame> bytes{};
  if (frame->tot_len > bytes.size()) {
    return ERR_BUF;
  }
  // A pbuf may be a chain of pieces, while the device takes one whole frame per write, so they are
  // joined first.
  const std::uint16_t length = pbuf_copy_partial(frame, bytes.data(), frame->tot_len, 0);
  if (::write(deviceOf(inp).fd, bytes.data(), length) != static_cast<ssize_t>(length)) {
    return ERR_IF;
  }
  return ERR_OK;
}

}  // namespace

void readFrames(netif& inp, const std::function<void(const pbuf*)>& seen,
                const std::stop_token& stop) {
  const TapDevice& device = deviceOf(&inp);
  constexpr int kStopCheckMs = 100;
  std::array<std::uint8_t, kLongestFrame> bytes{};
  while (!stop.stop_requested()) {
    pollfd readable{device.fd, POLLIN, 0};
    // The timeout lets the loop notice a stop request within about 100 ms on a quiet device.
    if (::poll(&readable, 1, kStopCheckMs) <= 0) {
      continue;
    }
    const ssize_t length = ::read(device.fd, bytes.data(), bytes.size());
    if (length <= 0) {
      if (length < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      std::cerr << "q41sim: reading " << device.name.data() << ": " << std::strerror(errno) << "\n";
      return;
    }
    pbuf* frame = pbuf_alloc(PBUF_RAW, static_cast<std::uint16_t>(length), PBUF_RAM);
    if (frame == nullptr) {
      continue;  // out of memory: dropped, as a device drops it
    }
    pbuf_take(frame, bytes.data(), static_cast<std::uint16_t>(length));
    // Comes before input, which takes over the pbuf on success: from then on lwIP may free it at
    // any moment.
    seen(frame);
    // Only a refused frame is still this loop's to free.
    if (inp.input(frame, &inp) != ERR_OK) {
      pbuf_free(frame);
    }
  }
}

extern "C" err_t tapDeviceInit(netif* inp) {
  TapDevice& device = deviceOf(inp);
  device.fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (device.fd < 0) {
    std::cerr << "q41sim: cannot open /dev/net/tun: " << std::strerror(errno) << "\n";
    return ERR_IF;
  }
  ifreq request{};
  // The last byte stays zero from the initialisation, so the name is terminated.
  std::copy(device.name.begin(), device.name.end() - 1, std::begin(request.ifr_name));
  // Without IFF_NO_PI four extra bytes would stand in front of each frame.
  request.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (::ioctl(device.fd, TUNSETIFF, &request) < 0) {
    std::cerr << "q41sim: cannot attach to " << device.name.data() << ": " << std::strerror(errno)
              << "\n";
    ::close(device.fd);
    device.fd = -1;
    return ERR_IF;
  }
  inp->name[0] = 't';
  inp->name[1] = 'p';
  inp->output = etharp_output;
  inp->linkoutput = writeFrame;
  inp->mtu = 1500;
  inp->hwaddr_len = ETH_HWADDR_LEN;
  inp->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET;
  netif_set_link_up(inp);
  return ERR_OK;
}

}  // namespace q41sim

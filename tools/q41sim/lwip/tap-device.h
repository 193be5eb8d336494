// lwIP's network interface on a TAP device of this network namespace: the
// frames in both directions, one thread reading them.
//
// Not the tap driver in Debian's liblwip (tapif): that one takes every frame
// into a pool buffer, and the library's pool buffers are 592 bytes where
// its pbuf code fills them up to 1536, so a longer frame overruns the heap.
// This one takes each frame into a buffer of its own size.
#pragma once

#include <net/if.h>

#include <array>
#include <functional>
#include <stop_token>

extern "C" {
#include "lwip/err.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
}

namespace q41sim {

// Nothing in it to destroy: lwIP's thread may send through it until the
// process ends.
struct TapDevice {
  std::array<char, IFNAMSIZ> name{};
  int fd = -1;
};

// The netif_add init function; the netif's state is a TapDevice whose name
// is set. Attaches to the device.
extern "C" err_t tapDeviceInit(netif* inp);

// Hands every frame from the device to lwIP's thread, after `seen`, until
// `stop` is asked for.
void readFrames(netif& inp, const std::function<void(const pbuf*)>& seen,
                const std::stop_token& stop);

}  // namespace q41sim

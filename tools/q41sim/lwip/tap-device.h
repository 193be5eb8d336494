// lwIP's network interface on a TAP device of this network namespace: the
// frames in both directions, one thread reading them.
//
// Not the tap driver in Debian's liblwip (tapif): that one takes every frame
// into a pool buffer, and the library's pool buffers are 592 bytes where
// its pbuf code fills them up to 1536, so a longer frame overruns the heap.
// This one takes each frame into a buffer of its own size.
#pragma once

#include <string>

extern "C" {
#include "lwip/err.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
}

namespace q41sim {

// What the reader does with each frame before lwIP's own thread gets it.
using FrameSeen = void (*)(const pbuf* frame);

struct TapDevice {
  std::string name;
  int fd = -1;
  FrameSeen seen = nullptr;
};

// The netif_add init function; the netif's state is a TapDevice whose name
// and `seen` are set. Opens the device and starts the reader.
extern "C" err_t tapDeviceInit(netif* inp);

}  // namespace q41sim

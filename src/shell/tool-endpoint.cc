/*
 * Defines the process-wide socket endpoint and hands it out as an Endpoint.
 */
#include "shell/tool-endpoint.h"

namespace ktu {

SocketEndpoint linkSocket;

Endpoint& toolEndpoint() {
  return linkSocket;
}

}  // namespace ktu

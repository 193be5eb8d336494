// ktu's one endpoint. tool-endpoint.cc, which holds it, is linked into the
// programs; the unit tests link a scripted endpoint in its place.
#pragma once

#include "link/endpoint.h"
#include "link/socket-endpoint.h"

namespace ktu {

// Process-wide; holds no socket until discovery opens it, and closes it
// when the process ends.
extern SocketEndpoint linkSocket;

// The endpoint every command of ktu goes through: linkSocket.
Endpoint& toolEndpoint();

}  // namespace ktu

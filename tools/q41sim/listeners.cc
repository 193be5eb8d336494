/*
 * Holds a socket for each request port and opens them all with the same settings. Index i means
 * the same port in kRequestPorts, sockets_ and pointers_, and openListening serves the first
 * opening and later reopening alike.
 */
#include "listeners.h"

namespace q41sim {

std::int32_t openListening(Socket& socket, std::uint16_t port, std::string_view address) {
  // Arrival reports before the bind, so that none of the port's datagrams
  // comes without its destination address.
  if (const std::int32_t error = socket.open(); error != 0) {
    return error;
  }
  if (const std::int32_t error = socket.setReportArrival(1); error != 0) {
    return error;
  }
  if (const std::int32_t error = socket.bind(port, address); error != 0) {
    return error;
  }
  return socket.setReceiveTimeout(kReceiveTimeoutMs);
}

Listeners::Listeners(Stack& stack) : stack_(stack) {
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    sockets_[i] = stack.socket();
    // The raw pointers stay valid because reopening reuses the socket objects and never replaces
    // them.
    pointers_[i] = sockets_[i].get();
  }
}

std::int32_t Listeners::open(std::uint16_t& failedPort) {
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    if (const std::int32_t error = openListening(*sockets_[i], kRequestPorts[i]); error != 0) {
      // Stops at the first failure; this loop does not close the listeners it opened before.
      failedPort = kRequestPorts[i];
      return error;
    }
  }
  return 0;
}

Socket* Listeners::find(std::uint16_t port) {
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    if (kRequestPorts[i] == port) {
      return sockets_[i].get();
    }
  }
  return nullptr;
}

std::int32_t Listeners::reopen(std::uint16_t port) {
  Socket* socket = find(port);
  // A port that is no request port counts as success, with nothing opened.
  return socket == nullptr ? 0 : openListening(*socket, port);
}

void Listeners::reopenClosed() {
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    if (!sockets_[i]->isOpen()) {
      static_cast<void>(openListening(*sockets_[i], kRequestPorts[i]));
    }
  }
}

}  // namespace q41sim

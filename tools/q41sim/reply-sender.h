// Sends a reply to the requester the way the fault options say: after a
// delay, behind decoy datagrams, from another port or address, twice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "listeners.h"
#include "options.h"
#include "receiver/protocol.h"
#include "wire-log.h"

namespace q41sim {

// Decoys of --burst come from this port, which the protocol does not use.
inline constexpr std::uint16_t kDecoyPort = 6499;
inline constexpr std::size_t kOversizedLength = 1600;

// A socket for one source address and port: the listener itself when it
// already is one, otherwise one bound for the purpose. A listener has to
// make way while a socket bound to one of its addresses uses its port; it
// is opened again when this ends.
class SourceSocket {
 public:
  SourceSocket(Listeners& listeners, std::uint16_t port, std::optional<ktu::Ipv4Address> address);
  ~SourceSocket();
  SourceSocket(const SourceSocket&) = delete;
  SourceSocket& operator=(const SourceSocket&) = delete;

  [[nodiscard]] std::int32_t error() const { return error_; }
  std::int32_t sendTo(std::span<const std::uint8_t> bytes, const std::string& host,
                      std::uint16_t port);

 private:
  Listeners& listeners_;
  std::uint16_t port_;
  std::unique_ptr<Socket> own_;
  Socket* socket_ = nullptr;
  bool releasedListener_ = false;
  std::int32_t error_ = 0;
};

struct Requester {
  std::string host;
  std::uint16_t port;
};

class ReplySender {
 public:
  ReplySender(const Options& options, Listeners& listeners, WireLog& log)
      : options_(options), listeners_(listeners), log_(log) {}

  // `ownAddress` is what the log shows as the source when the kernel picks
  // it; `from` forces a source address (set-IP answers from the new one).
  // `oversizedFirst` puts an oversized datagram in front of this reply,
  // whatever --oversized says.
  void send(std::uint16_t requestPort, const Requester& requester,
            std::span<const std::uint8_t> payload, const ktu::Ipv4Address& ownAddress,
            std::optional<ktu::Ipv4Address> from, bool oversizedFirst = false);

 private:
  void sendFrom(SourceSocket& socket, const std::string& sourceText, std::uint16_t sourcePort,
                const Requester& requester, std::span<const std::uint8_t> payload, int copies = 1);

  const Options& options_;
  Listeners& listeners_;
  WireLog& log_;
};

}  // namespace q41sim

// A scripted Endpoint (link/endpoint.h). The unit tests link
// scripted-endpoint.cc in place of ktu's tool-endpoint.cc, so ktu's
// commands run unchanged on it, and the engine's tests hand it to the
// engine's functions; no socket is ever opened. A test scripts what
// arrives, in order, and then checks what was sent and what each endpoint
// call did.
//
// The script is a queue of events. Datagrams before the first afterSend()
// are queued already: a receive takes them oldest first, and the drain
// (discardQueuedDatagrams) drops them. Those behind an afterSend() arrive
// only once the tool has sent something (any send passes one afterSend()),
// so the drain before a request cannot reach the reply to it. A receive
// that meets timeOut() fails as the socket's time-out would; a receive
// with nothing scripted before it fails the test, so every wait that ends
// must be written in the script.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "link/datagram.h"
#include "link/endpoint.h"

namespace ktu::test {

// The interface index that a scripted datagram arrives by, and the local
// address it arrives at (host order), unless it says otherwise.
inline constexpr std::uint32_t kScriptedInterface = 2;
inline constexpr std::uint32_t kScriptedLocalAddress = 0x7F000001;  // 127.0.0.1

// Dotted decimal as a test writes it; anything else throws, so that a typo
// in a script cannot pass for some other address.
Ipv4Address ipv4(std::string_view dotted);

struct Arrival {
  Ipv4Address from;
  std::uint16_t port;
  std::vector<std::uint8_t> bytes;
  std::uint32_t interface;
  std::uint32_t localAddress;
};
struct ReceiveFailure {
  std::int32_t error;
};
struct AfterSend {};
using Event = std::variant<Arrival, ReceiveFailure, AfterSend>;

Event datagram(std::string_view from, std::uint16_t port, std::vector<std::uint8_t> bytes,
               std::uint32_t interface = kScriptedInterface,
               std::uint32_t localAddress = kScriptedLocalAddress);
// The receive that meets it waits out the time-out: wsa::kTimedOut.
Event timeOut();
Event afterSend();

// One datagram the tool sent.
struct Sent {
  bool broadcast;
  std::string address;  // empty for a broadcast
  std::uint16_t port;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Sent&, const Sent&) = default;
};
Sent unicast(std::string_view address, std::uint16_t port, std::vector<std::uint8_t> bytes);
Sent broadcast(std::uint16_t port, std::vector<std::uint8_t> bytes);
void PrintTo(const Sent& sent, std::ostream* out);

class ScriptedEndpoint final : public Endpoint {
 public:
  // Forgets the script, the records and any scripted open failure.
  void reset();
  void script(std::initializer_list<Event> events);
  void script(const Event& event);
  // The next open fails with `error`.
  void failOpen(std::int32_t error) { openError_ = error; }
  // The events no call has used yet, one line each; empty when the script
  // has been played to its end.
  [[nodiscard]] std::string unused() const;

  // What was sent, in order.
  std::vector<Sent> sent;
  // Every endpoint call, in order, with its arguments and result, under
  // ktu's names for them; a send names the path it went by.
  std::vector<std::string> calls;

  std::int32_t open(std::uint16_t localPort, std::int32_t receiveTimeoutMs) override;
  std::int32_t setReceiveTimeout(std::int32_t milliseconds) override;
  std::int32_t receive(Datagram& record) override;
  int discardQueued() override;
  int discardQueuedShowing(const std::function<void(const Datagram&)>& dropped) override;
  // The arrival interface and address as scripted; nothing for interface 0.
  std::optional<SendPath> sendPathOf(const Datagram& received) override;
  std::int32_t send(const Datagram& record, const SendPath& path) override;
  std::int32_t broadcast(const Datagram& record, const SendPath& path) override;

 private:
  std::int32_t recordSend(const Datagram& record, const SendPath& path, bool toBroadcast);
  // The event at the head of the queue, unless that is an afterSend().
  [[nodiscard]] const Event* nextQueued() const;
  std::deque<Event> events_;
  std::int32_t openError_ = 0;
};

// The one behind ktu's toolEndpoint() in a binary that links this file.
ScriptedEndpoint& scriptedEndpoint();

}  // namespace ktu::test

// Many conversations on the one socket: every datagram must leave from and
// come to the tool's port, so two receivers worked at once cannot have a
// socket each. A Demultiplexer reads that socket on a thread of its own and
// hands each datagram to whoever expects it; each Conversation is an
// Endpoint of its own, so the exchange, the requests and the upload run on
// it unchanged. Nothing here prints.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/datagram.h"
#include "link/endpoint.h"
#include "link/ipv4-address.h"

namespace ktu {

// What tells one peer from another: its address as the receive gives it.
using PeerKey = Ipv4Address;
PeerKey peerKeyOf(const Datagram& datagram);

// Which datagrams a report listener takes, looked at on the reader thread
// under the demultiplexer's lock: it must not call back into the
// demultiplexer or any of its views, nor wait, and should only look at the
// datagram.
using DatagramFilter = std::function<bool(const Datagram&)>;

// Each view holds at most this many datagrams that its owner has not read
// yet; past it the oldest goes. A conversation awaits one reply at a time,
// so its bound is reached only by a peer that floods; a listener's holds a
// burst of reports from a large site.
inline constexpr std::size_t CONVERSATION_QUEUE_LIMIT = 16;
inline constexpr std::size_t LISTENER_QUEUE_LIMIT = 256;

// How often the reader thread looks whether it is to stop, when nothing
// arrives.
inline constexpr std::int32_t READER_POLL_MS = 50;

class Demultiplexer;

// One view of the shared socket: a conversation with one peer, or a
// listener. receive yields only what the demultiplexer handed to it, with
// its own time-out; discardQueued drops only its own queue; sends go out
// through the shared socket, one at a time. REQUIRES: the demultiplexer
// outlives it.
class Conversation final : public Endpoint {
 public:
  ~Conversation() override;
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  // Sets the time-out and empties the queue; opens nothing. A port other
  // than the shared socket's is wsa::kInvalidArgument.
  std::int32_t open(std::uint16_t localPort, std::int32_t receiveTimeoutMs) override;
  std::int32_t setReceiveTimeout(std::int32_t milliseconds) override;
  // Once the demultiplexer has stopped, what is queued still comes, then
  // wsa::kInvalidArgument (as a receive on a closed socket).
  std::int32_t receive(Datagram& record) override;
  int discardQueued() override;
  int discardQueuedShowing(const std::function<void(const Datagram&)>& dropped) override;
  std::optional<SendPath> sendPathOf(const Datagram& received) override;
  // A conversation expects its replies from the port it last sent to, at
  // its peer's address; it sends to no other address
  // (wsa::kInvalidArgument, nothing sent). A listener sends as it likes
  // and expects nothing by it.
  std::int32_t send(const Datagram& record, const SendPath& path) override;
  std::int32_t broadcast(const Datagram& record, const SendPath& path) override;

 private:
  friend class Demultiplexer;
  class Token {
    explicit Token() = default;
    friend class Demultiplexer;
  };

 public:
  // Made by the Demultiplexer alone (the token is its own).
  Conversation(Token token, Demultiplexer& owner, std::optional<PeerKey> peer,
               DatagramFilter filter, std::size_t queueLimit);

 private:
  // Under the owner's lock.
  [[nodiscard]] bool expects(const Datagram& datagram, const PeerKey& from) const;
  void hold(const Datagram& datagram);

  Demultiplexer& owner_;
  const std::optional<PeerKey> peer_;  // none for a listener
  const DatagramFilter filter_;        // a listener's
  const std::size_t queueLimit_;
  std::optional<std::uint32_t> expectedPort_;
  std::int32_t receiveTimeoutMs_ = RECEIVE_TIMEOUT_MS;
  std::deque<Datagram> queue_;
  std::condition_variable arrived_;
};

class Demultiplexer {
 public:
  // `shared` is the one socket's endpoint; it must outlive this.
  explicit Demultiplexer(Endpoint& shared);
  ~Demultiplexer();
  Demultiplexer(const Demultiplexer&) = delete;
  Demultiplexer& operator=(const Demultiplexer&) = delete;

  // Opens the shared endpoint on `localPort` and starts the reader thread.
  // Returns the open's code; a demultiplexer already running is
  // wsa::kInvalidArgument.
  std::int32_t open(std::uint16_t localPort);
  // The same for a shared endpoint open on `localPort` already, as after a
  // listening: nothing that came meanwhile is lost to a reopening. Its
  // receive time-out becomes the reader's poll.
  std::int32_t adopt(std::uint16_t localPort);
  // Ends the reader thread and waits for it. Waiting receives end. The
  // shared endpoint stays open: its owner closes it.
  void stop();

  // A conversation with the peer `peer`; nothing while another
  // conversation with it lives, as a datagram can answer only one.
  std::unique_ptr<Conversation> conversationWith(const PeerKey& peer);
  // A listener that gets a copy of every datagram `filter` takes, whether
  // or not a conversation gets it too.
  std::unique_ptr<Conversation> listener(DatagramFilter filter);

  struct Counts {
    std::uint64_t handed = 0;      // taken by a conversation or a listener
    std::uint64_t unexpected = 0;  // expected by none: dropped at once
    std::uint64_t overflowed = 0;  // dropped, the oldest of a full queue
    std::uint64_t receiveErrors = 0;
  };
  [[nodiscard]] Counts counts() const;

 private:
  friend class Conversation;
  // Starts the reader on the shared endpoint, open already.
  std::int32_t start(std::uint16_t localPort);
  void readUntilStopped();
  void route(const Datagram& datagram);
  void forget(const Conversation& view);

  Endpoint& shared_;
  std::uint16_t localPort_ = 0;
  mutable std::mutex mutex_;  // the views, their queues and the counts
  std::mutex sendMutex_;      // one send at a time on the shared socket
  std::vector<Conversation*> views_;
  Counts counts_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread reader_;
};

}  // namespace ktu

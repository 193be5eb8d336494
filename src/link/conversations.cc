/*
 * Shares one socket among several views. A reader thread polls the shared endpoint and routes each
 * datagram, under `mutex_`, into the queue of every view that expects it; a view's receive then
 * waits on its own condition variable for its queue to fill or for the demultiplexer to stop.
 * Sends bypass the queues and go straight to the shared endpoint under `sendMutex_`. No function
 * here holds both mutexes at once, so a slow send does not hold up routing. Views are owned by
 * their callers and register only a raw pointer, which their destructor takes out again.
 */
#include "link/conversations.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace ktu {

PeerKey peerKeyOf(const Datagram& datagram) {
  return datagram.peerAddress;
}

Conversation::Conversation(Token /*token*/, Demultiplexer& owner, std::optional<PeerKey> peer,
                           DatagramFilter filter, std::size_t queueLimit)
    : owner_(owner), peer_(peer), filter_(std::move(filter)), queueLimit_(queueLimit) {}

// Waits for the owner's lock, so a routing pass under way finishes with this view before its queue
// and filter are destroyed.
Conversation::~Conversation() {
  owner_.forget(*this);
}

std::int32_t Conversation::open(std::uint16_t localPort, std::int32_t receiveTimeoutMs) {
  const std::scoped_lock lock(owner_.mutex_);
  if (!owner_.running_ || localPort != owner_.localPort_) {
    return wsa::kInvalidArgument;
  }
  receiveTimeoutMs_ = receiveTimeoutMs;
  queue_.clear();
  return 0;
}

std::int32_t Conversation::setReceiveTimeout(std::int32_t milliseconds) {
  const std::scoped_lock lock(owner_.mutex_);
  receiveTimeoutMs_ = milliseconds;
  return 0;
}

std::int32_t Conversation::receive(Datagram& record) {
  std::unique_lock lock(owner_.mutex_);
  // Checked again after each wake-up, so a spurious one yields nothing; a stop also satisfies it,
  // which frees a receive that waits without limit.
  const auto ready = [&] { return !queue_.empty() || !owner_.running_; };
  if (receiveTimeoutMs_ == 0) {
    arrived_.wait(lock, ready);
  } else if (!arrived_.wait_for(lock, std::chrono::milliseconds(receiveTimeoutMs_), ready)) {
    record.length = -1;
    return wsa::kTimedOut;
  }
  // Reached with an empty queue only when the demultiplexer is not running: datagrams still queued
  // at a stop are handed out first.
  if (queue_.empty()) {
    record.length = -1;
    return wsa::kInvalidArgument;
  }
  record = queue_.front();
  queue_.pop_front();
  return record.length;
}

int Conversation::discardQueued() {
  return discardQueuedShowing({});
}

int Conversation::discardQueuedShowing(const std::function<void(const Datagram&)>& dropped) {
  std::deque<Datagram> gone;
  {
    // Swapping keeps the lock short, however many datagrams are shown afterwards.
    const std::scoped_lock lock(owner_.mutex_);
    gone.swap(queue_);
  }
  // Shown outside the lock: the caller may send or look at the counts.
  if (dropped) {
    std::for_each(gone.begin(), gone.end(), dropped);
  }
  return static_cast<int>(gone.size());
}

std::optional<SendPath> Conversation::sendPathOf(const Datagram& received) {
  const std::scoped_lock lock(owner_.sendMutex_);
  return owner_.shared_.sendPathOf(received);
}

std::int32_t Conversation::send(const Datagram& record, const SendPath& path) {
  if (peer_) {
    const std::scoped_lock lock(owner_.mutex_);
    if (peerKeyOf(record) != *peer_) {
      return wsa::kInvalidArgument;  // its reply would come to no one
    }
    // Before the send: the reply may be read before the send returns.
    expectedPort_ = record.peerPort;
  }
  const std::scoped_lock lock(owner_.sendMutex_);
  return owner_.shared_.send(record, path);
}

std::int32_t Conversation::broadcast(const Datagram& record, const SendPath& path) {
  // Only the port is noted: a reply still has to come from the peer's own address to be expected.
  if (peer_) {
    const std::scoped_lock lock(owner_.mutex_);
    expectedPort_ = record.peerPort;
  }
  const std::scoped_lock lock(owner_.sendMutex_);
  return owner_.shared_.broadcast(record, path);
}

// Before the first send `expectedPort_` is empty and equals no port, so a new conversation takes
// nothing. An empty filter takes nothing either.
bool Conversation::expects(const Datagram& datagram, const PeerKey& from) const {
  if (peer_) {
    return from == *peer_ && expectedPort_ == datagram.peerPort;
  }
  return filter_ && filter_(datagram);
}

// Makes room before it adds: with a limit of 16, the 17th unread datagram pushes out the first and
// 16 remain.
void Conversation::hold(const Datagram& datagram) {
  if (queue_.size() >= queueLimit_) {
    queue_.pop_front();
    ++owner_.counts_.overflowed;
  }
  queue_.push_back(datagram);
  arrived_.notify_one();
}

Demultiplexer::Demultiplexer(Endpoint& shared) : shared_(shared) {}

Demultiplexer::~Demultiplexer() {
  stop();
}

std::int32_t Demultiplexer::open(std::uint16_t localPort) {
  {
    const std::scoped_lock lock(mutex_);
    // A reader that is still joinable must be refused, since start assigns to `reader_` and
    // assigning over a joinable std::thread ends the program.
    if (running_ || reader_.joinable()) {
      return wsa::kInvalidArgument;
    }
  }
  if (const std::int32_t error = shared_.open(localPort, READER_POLL_MS); error != 0) {
    return error;
  }
  return start(localPort);
}

std::int32_t Demultiplexer::adopt(std::uint16_t localPort) {
  {
    const std::scoped_lock lock(mutex_);
    if (running_ || reader_.joinable()) {
      return wsa::kInvalidArgument;
    }
  }
  if (const std::int32_t error = shared_.setReceiveTimeout(READER_POLL_MS); error != 0) {
    return error;
  }
  return start(localPort);
}

std::int32_t Demultiplexer::start(std::uint16_t localPort) {
  const std::scoped_lock lock(mutex_);
  localPort_ = localPort;
  running_ = true;
  stopping_ = false;
  // The new thread's first step takes `mutex_`, held here, so it begins only once the flags and
  // `reader_` are set.
  reader_ = std::thread([this] { readUntilStopped(); });
  return 0;
}

void Demultiplexer::stop() {
  {
    const std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  // Joined without the lock, because the reader needs it to see `stopping_` and to route its last
  // datagram; holding it here would deadlock. A second stop finds nothing to join.
  if (reader_.joinable()) {
    reader_.join();
  }
  const std::scoped_lock lock(mutex_);
  running_ = false;
  for (Conversation* view : views_) {
    view->arrived_.notify_all();
  }
}

std::unique_ptr<Conversation> Demultiplexer::conversationWith(const PeerKey& peer) {
  const std::scoped_lock lock(mutex_);
  // A listener has no peer and so never matches here.
  if (std::any_of(views_.begin(), views_.end(),
                  [&](const Conversation* view) { return view->peer_ == peer; })) {
    return nullptr;
  }
  auto conversation = std::make_unique<Conversation>(Conversation::Token{}, *this, peer,
                                                     DatagramFilter{}, CONVERSATION_QUEUE_LIMIT);
  views_.push_back(conversation.get());
  return conversation;
}

std::unique_ptr<Conversation> Demultiplexer::listener(DatagramFilter filter) {
  const std::scoped_lock lock(mutex_);
  auto view = std::make_unique<Conversation>(Conversation::Token{}, *this, std::nullopt,
                                             std::move(filter), LISTENER_QUEUE_LIMIT);
  views_.push_back(view.get());
  return view;
}

Demultiplexer::Counts Demultiplexer::counts() const {
  const std::scoped_lock lock(mutex_);
  return counts_;
}

void Demultiplexer::forget(const Conversation& view) {
  const std::scoped_lock lock(mutex_);
  std::erase(views_, &view);
}

void Demultiplexer::readUntilStopped() {
  Datagram datagram;
  for (;;) {
    {
      const std::scoped_lock lock(mutex_);
      if (stopping_) {
        return;
      }
    }
    // Polled without the lock, so views can receive and register meanwhile. Its time-out bounds
    // how long a stop waits on a quiet socket.
    const std::int32_t result = shared_.poll(datagram);
    if (result == wsa::kTimedOut) {
      continue;
    }
    if (isSocketError(result)) {
      {
        const std::scoped_lock lock(mutex_);
        ++counts_.receiveErrors;
      }
      // A socket that keeps failing must not hold a core.
      std::this_thread::sleep_for(std::chrono::milliseconds(READER_POLL_MS));
      continue;
    }
    route(datagram);
  }
}

void Demultiplexer::route(const Datagram& datagram) {
  const PeerKey from = peerKeyOf(datagram);
  const std::scoped_lock lock(mutex_);
  bool taken = false;
  // Goes on after a match, so listeners get their copy too. The datagram still counts once: taken
  // by a conversation and two listeners, it adds 1 to `handed`.
  for (Conversation* view : views_) {
    if (view->expects(datagram, from)) {
      view->hold(datagram);
      taken = true;
    }
  }
  ++(taken ? counts_.handed : counts_.unexpected);
}

}  // namespace ktu

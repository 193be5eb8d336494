/*
 * Plays a network in memory for code that sends and receives from several threads. arrive() puts
 * datagrams in a queue ordered by the time they fall due, and receive() sleeps until the first is
 * due or its time-out passes. Each send is recorded and then given to the test's answerer, which
 * can queue replies through arrive(). One mutex guards the queue, the record of sends, the
 * time-out and the answerer.
 */
#include "answering-endpoint.h"

#include <algorithm>
#include <span>
#include <utility>

namespace ktu::test {

void AnsweringEndpoint::answerWith(Answerer answerer) {
  const std::scoped_lock lock(mutex_);
  answerer_ = std::move(answerer);
}

void AnsweringEndpoint::arrive(std::string_view from, std::uint16_t port,
                               std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay) {
  const std::scoped_lock lock(mutex_);
  Due due{Clock::now() + delay, ipv4(from), port, std::move(bytes)};
  // upper_bound places a datagram behind those due at the same moment, which keeps them in arrival
  // order. One delayed 50 ms and then one delayed 20 ms, queued together, are received as 20, 50.
  const auto later = std::upper_bound(due_.begin(), due_.end(), due.at,
                                      [](Clock::time_point at, const Due& d) { return at < d.at; });
  due_.insert(later, std::move(due));
  // A receive may be asleep until a later moment than this datagram's, so it has to work out its
  // wake-up time again.
  changed_.notify_all();
}

std::vector<Sent> AnsweringEndpoint::sent() const {
  const std::scoped_lock lock(mutex_);
  return sent_;
}

std::vector<Sent> AnsweringEndpoint::sentTo(std::string_view address) const {
  const std::scoped_lock lock(mutex_);
  std::vector<Sent> to;
  // Broadcasts are recorded with an empty address, so asking for a receiver's address leaves them
  // out.
  std::copy_if(sent_.begin(), sent_.end(), std::back_inserter(to),
               [&](const Sent& s) { return s.address == address; });
  return to;
}

std::size_t AnsweringEndpoint::waiting() const {
  const std::scoped_lock lock(mutex_);
  return due_.size();
}

std::int32_t AnsweringEndpoint::open(std::uint16_t /*localPort*/, std::int32_t receiveTimeoutMs) {
  return setReceiveTimeout(receiveTimeoutMs);
}

std::int32_t AnsweringEndpoint::setReceiveTimeout(std::int32_t milliseconds) {
  const std::scoped_lock lock(mutex_);
  receiveTimeoutMs_ = milliseconds;
  return 0;
}

std::int32_t AnsweringEndpoint::receive(Datagram& record) {
  std::unique_lock lock(mutex_);
  // Fixed once on entry: a time-out set during the wait applies from the next receive. Zero means
  // no deadline.
  const Clock::time_point giveUp =
      receiveTimeoutMs_ == 0 ? Clock::time_point::max()
                             : Clock::now() + std::chrono::milliseconds(receiveTimeoutMs_);
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!due_.empty() && due_.front().at <= now) {
      break;
    }
    if (now >= giveUp) {
      record.length = -1;
      return wsa::kTimedOut;
    }
    // With a time-out of 100 ms, a datagram due in 30 ms wakes this at 30 and is taken; one due in
    // 150 ms stays queued for a later receive, and this one times out at 100.
    const Clock::time_point wake = due_.empty() ? giveUp : std::min(giveUp, due_.front().at);
    changed_.wait_until(lock, wake);
  }
  const Due due = std::move(due_.front());
  due_.pop_front();
  // The datagram is already off the queue, so one that is too long is lost, not met again.
  if (due.bytes.size() > MAX_PAYLOAD) {
    record.length = -1;
    return wsa::kMessageTooLong;
  }
  std::copy(due.bytes.begin(), due.bytes.end(), record.payload.begin());
  record.length = static_cast<std::int32_t>(due.bytes.size());
  record.peerAddress = due.from;
  record.peerPort = due.port;
  record.arrivalInterface = kScriptedInterface;
  record.arrivalAddress = Ipv4Address{127, 0, 0, 1};  // as kScriptedLocalAddress says
  return record.length;
}

int AnsweringEndpoint::discardQueued() {
  const std::scoped_lock lock(mutex_);
  const Clock::time_point now = Clock::now();
  // Datagrams still under way are kept: of three due 5 ms ago, now and in 20 ms, the first two go
  // and 2 is returned.
  const auto firstLater =
      std::find_if(due_.begin(), due_.end(), [&](const Due& d) { return d.at > now; });
  const auto gone = static_cast<int>(firstLater - due_.begin());
  due_.erase(due_.begin(), firstLater);
  return gone;
}

std::optional<SendPath> AnsweringEndpoint::sendPathOf(const Datagram& received) {
  return SendPath{received.arrivalInterface, received.arrivalAddress};
}

std::int32_t AnsweringEndpoint::send(const Datagram& record, const SendPath& /*path*/) {
  return recordSend(record, false);
}

std::int32_t AnsweringEndpoint::broadcast(const Datagram& record, const SendPath& /*path*/) {
  return recordSend(record, true);
}

std::int32_t AnsweringEndpoint::recordSend(const Datagram& record, bool toBroadcast) {
  const auto length = static_cast<std::size_t>(
      std::clamp<std::int32_t>(record.length, 0, static_cast<std::int32_t>(record.payload.size())));
  const auto bytes = std::span(record.payload).first(length);
  const Sent sent{toBroadcast, toBroadcast ? std::string() : dottedDecimal(record.peerAddress),
                  static_cast<std::uint16_t>(record.peerPort),
                  std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
  Answerer answerer;
  {
    const std::scoped_lock lock(mutex_);
    sent_.push_back(sent);
    answerer = answerer_;
  }
  // Called on a copy and with the mutex free, because the answerer may call arrive(), which locks
  // it. Sends from several threads can therefore run the answerer at the same time.
  if (answerer) {
    answerer(sent);
  }
  return static_cast<std::int32_t>(length);
}

}  // namespace ktu::test

/*
 * Each send or broadcast fixes a deadline one time-out ahead, and the receives after it share what
 * is left of that time. Opening, or setting the time-out, clears the deadline, so receives then
 * use the inner endpoint's time-out as it stands.
 */
#include "site/reply-deadline.h"

#include "link/datagram.h"

namespace ktu {

std::int32_t ReplyDeadlineEndpoint::open(std::uint16_t localPort, std::int32_t receiveTimeoutMs) {
  timeout_ = std::chrono::milliseconds(receiveTimeoutMs);
  deadline_.reset();
  innerTimeoutMs_ = receiveTimeoutMs;
  return inner_.open(localPort, receiveTimeoutMs);
}

std::int32_t ReplyDeadlineEndpoint::setReceiveTimeout(std::int32_t milliseconds) {
  timeout_ = std::chrono::milliseconds(milliseconds);
  deadline_.reset();
  innerTimeoutMs_ = milliseconds;
  return inner_.setReceiveTimeout(milliseconds);
}

std::int32_t ReplyDeadlineEndpoint::receive(Datagram& record) {
  if (deadline_) {
    // Rounded up, so that 0.4 ms left is a wait of 1 ms and not 0, which would count as expired.
    // With a time-out of 10000 ms, a receive 3000 ms after the send waits at most 7000.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
    if (left.count() <= 0) {
      record.length = -1;
      return wsa::kTimedOut;
    }
    // Told again only when it changed: most replies come within the first
    // millisecond, so a wait mostly starts with the whole time-out.
    if (const auto wait = static_cast<std::int32_t>(left.count()); wait != innerTimeoutMs_) {
      if (const std::int32_t error = inner_.setReceiveTimeout(wait); error != 0) {
        return error;
      }
      // Noted only once the inner endpoint took it; after an error the next receive tells it
      // again.
      innerTimeoutMs_ = wait;
    }
  }
  return inner_.receive(record);
}

std::int32_t ReplyDeadlineEndpoint::send(const Datagram& record, const SendPath& path) {
  deadline_ = Clock::now() + timeout_;
  return inner_.send(record, path);
}

std::int32_t ReplyDeadlineEndpoint::broadcast(const Datagram& record, const SendPath& path) {
  deadline_ = Clock::now() + timeout_;
  return inner_.broadcast(record, path);
}

}  // namespace ktu

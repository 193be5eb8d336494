/*
 * Wraps another Endpoint and writes a line of text about its traffic. A call goes to the traced
 * endpoint first, and the line is made afterwards from its result, so the time shown is that of
 * the call's return and a failed send is told on its own line. open(), setReceiveTimeout() and
 * sendPathOf() write nothing. open() also notes the local port that the later lines print, so it
 * has to come first.
 */
#include "fleet/tracing-endpoint.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <span>
#include <sstream>
#include <string>

#include "fleet/text-output.h"
#include "receiver/protocol.h"
#include "site/addresses.h"

namespace ktu::fleet {
namespace {

// "10:11:12.345678", UTC: enough to tell the datagrams of one run apart.
std::string timeOfDay() {
  using namespace std::chrono;
  // The remainder by a day's microseconds drops the date. 36'672'345'678 gives 10 hours, 611 % 60
  // = 11 minutes, 36'672 % 60 = 12 seconds and 345678 microseconds.
  const auto now = system_clock::now().time_since_epoch();
  const auto micros =
      static_cast<long long>(duration_cast<microseconds>(now).count() % (86'400LL * 1'000'000));
  std::array<char, 32> text{};
  static_cast<void>(std::snprintf(text.data(), text.size(), "%02lld:%02lld:%02lld.%06lld",
                                  micros / 3'600'000'000, micros / 60'000'000 % 60,
                                  micros / 1'000'000 % 60, micros % 1'000'000));
  return text.data();
}

// The all-zero address stands for no particular local address and is shown as "*".
std::string localAddress(const Ipv4Address& address) {
  return address == Ipv4Address{} ? std::string("*") : dottedDecimal(address);
}

// Bounded by the payload's size, so that a length larger than the buffer does not read past it;
// the "len=" of the trace still shows the length as given.
std::span<const std::uint8_t> payloadOf(const Datagram& record, std::size_t length) {
  return std::span(record.payload).first(std::min(length, record.payload.size()));
}

}  // namespace

std::int32_t TracingEndpoint::open(std::uint16_t localPort, std::int32_t receiveTimeoutMs) {
  // Kept before the outcome is known: it is the port asked for, even when opening fails.
  localPort_ = localPort;
  return traced_.open(localPort, receiveTimeoutMs);
}

std::int32_t TracingEndpoint::setReceiveTimeout(std::int32_t milliseconds) {
  return traced_.setReceiveTimeout(milliseconds);
}

std::int32_t TracingEndpoint::receive(Datagram& record) {
  const std::int32_t result = traced_.receive(record);
  traceReceive(record, result);
  return result;
}

std::int32_t TracingEndpoint::poll(Datagram& record) {
  const std::int32_t result = traced_.poll(record);
  if (result != wsa::kTimedOut) {
    traceReceive(record, result);
  }
  return result;
}

// On an error the record is not looked at, as it need not hold a datagram. The line is built whole
// and handed over in one write_ call, so that lines from several threads are not mixed within a
// line.
void TracingEndpoint::traceReceive(const Datagram& record, std::int32_t result) {
  std::ostringstream line;
  if (isSocketError(result)) {
    line << timeOfDay() << " rx error " << result << "\n";
  } else {
    line << timeOfDay() << " rx " << dottedDecimal(record.peerAddress) << ":" << record.peerPort
         << " > " << localAddress(record.arrivalAddress) << ":" << localPort_
         << " len=" << record.received() << " " << lowerHex(payloadOf(record, record.received()))
         << "\n";
  }
  write_(line.str());
}

int TracingEndpoint::discardQueued() {
  // Takes the way through discardQueuedShowing() so that the count is traced here too; the traced
  // endpoint gets an empty function.
  return discardQueuedShowing({});
}

int TracingEndpoint::discardQueuedShowing(const std::function<void(const Datagram&)>& dropped) {
  const int discarded = traced_.discardQueuedShowing(dropped);
  if (discarded > 0) {
    write_(timeOfDay() + " rx " + std::to_string(discarded) + " queued datagram" +
           (discarded == 1 ? "" : "s") + " dropped unread\n");
  }
  return discarded;
}

std::optional<SendPath> TracingEndpoint::sendPathOf(const Datagram& received) {
  return traced_.sendPathOf(received);
}

std::int32_t TracingEndpoint::send(const Datagram& record, const SendPath& path) {
  const std::int32_t result = traced_.send(record, path);
  // The temporary string behind c_str() lives until traceSend() returns, so traceSend() must not
  // keep the pointer.
  traceSend(record, dottedDecimal(record.peerAddress).c_str(), path, result);
  return result;
}

std::int32_t TracingEndpoint::broadcast(const Datagram& record, const SendPath& path) {
  const std::int32_t result = traced_.broadcast(record, path);
  // The address is written out because the record's peerAddress is not where a broadcast goes; its
  // peerPort is still used.
  traceSend(record, "255.255.255.255", path, result);
  return result;
}

void TracingEndpoint::traceSend(const Datagram& record, const char* destination,
                                const SendPath& path, std::int32_t result) {
  // A negative length counts as 0: cast straight to size_t, -1 would become a huge number.
  const auto length = static_cast<std::size_t>(std::max<std::int32_t>(record.length, 0));
  std::ostringstream line;
  line << timeOfDay() << " tx " << localAddress(path.localAddress) << ":" << localPort_ << " > "
       << destination << ":" << record.peerPort << " len=" << length << " "
       << lowerHex(payloadOf(record, length));
  if (isSocketError(result)) {
    line << " error " << result;
  }
  line << "\n";
  write_(line.str());
}

}  // namespace ktu::fleet

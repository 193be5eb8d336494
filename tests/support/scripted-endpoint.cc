/*
 * Plays a network from a fixed script of arrivals, receive failures and waits for a send, and logs
 * each call for the test to compare. receive() and discardQueued() consume the script from the
 * front but cannot pass an AfterSend marker; a send removes the first marker, which lets the
 * events behind it come. The commands reach the same single object through toolEndpoint(), so a
 * test has to script it before the code under test receives, and state stays in it until reset().
 */
#include "scripted-endpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <span>
#include <stdexcept>
#include <utility>

#include "shell/tool-endpoint.h"

namespace ktu::test {

Ipv4Address ipv4(std::string_view dotted) {
  Ipv4Address address{};
  const char* next = dotted.data();
  const char* const end = dotted.data() + dotted.size();
  for (std::size_t i = 0; i < address.size(); ++i) {
    // The end is tested before the character is read, since a string_view need not end in a null.
    if (i > 0 && (next == end || *next++ != '.')) {
      throw std::invalid_argument("not a dotted address: " + std::string(dotted));
    }
    unsigned value = 256;
    const auto [stop, error] = std::from_chars(next, end, value);
    if (error != std::errc{} || value > 255) {
      throw std::invalid_argument("not a dotted address: " + std::string(dotted));
    }
    address[i] = static_cast<std::uint8_t>(value);
    next = stop;
  }
  if (next != end) {
    throw std::invalid_argument("not a dotted address: " + std::string(dotted));
  }
  return address;
}

Event datagram(std::string_view from, std::uint16_t port, std::vector<std::uint8_t> bytes,
               std::uint32_t interface, std::uint32_t localAddress) {
  return Arrival{ipv4(from), port, std::move(bytes), interface, localAddress};
}

Event timeOut() {
  return ReceiveFailure{wsa::kTimedOut};
}

Event afterSend() {
  return AfterSend{};
}

Sent unicast(std::string_view address, std::uint16_t port, std::vector<std::uint8_t> bytes) {
  return Sent{false, std::string(address), port, std::move(bytes)};
}

Sent broadcast(std::uint16_t port, std::vector<std::uint8_t> bytes) {
  return Sent{true, {}, port, std::move(bytes)};
}

// GoogleTest finds this by its name and argument type when an assertion on a Sent fails. Only the
// first 16 bytes are printed, as decimal numbers, to keep the message of a long block readable.
void PrintTo(const Sent& sent, std::ostream* out) {
  *out << (sent.broadcast ? "broadcast" : "unicast to " + sent.address) << " port " << sent.port
       << ", " << sent.bytes.size() << " bytes:";
  for (std::size_t i = 0; i < std::min<std::size_t>(sent.bytes.size(), 16); ++i) {
    *out << ' ' << static_cast<int>(sent.bytes[i]);
  }
  if (sent.bytes.size() > 16) {
    *out << " ...";
  }
}

namespace {

std::string peer(const Ipv4Address& address, std::uint32_t port) {
  return dottedDecimal(address) + ":" + std::to_string(port);
}

// A script names local addresses as numbers, first byte highest.
Ipv4Address fromHostOrder(std::uint32_t address) {
  // Each cast keeps the low eight bits: 0x7F000001 gives 127.0.0.1.
  return {static_cast<std::uint8_t>(address >> 24U), static_cast<std::uint8_t>(address >> 16U),
          static_cast<std::uint8_t>(address >> 8U), static_cast<std::uint8_t>(address)};
}

std::string shown(const SendPath& path) {
  // A path equal to a default-constructed one names no interface, and is logged as such.
  if (path == SendPath{}) {
    return "by the routing table";
  }
  return "by interface " + std::to_string(path.interfaceIndex) + " at " +
         dottedDecimal(path.localAddress);
}

}  // namespace

// The endpoint outlives a single test, so leftover events, logs or a pending open error would
// otherwise reach the next one.
void ScriptedEndpoint::reset() {
  events_.clear();
  sent.clear();
  calls.clear();
  openError_ = 0;
}

void ScriptedEndpoint::script(std::initializer_list<Event> events) {
  // Appended, not replaced: several calls build one script in order.
  events_.insert(events_.end(), events);
}

void ScriptedEndpoint::script(const Event& event) {
  events_.push_back(event);
}

// One line for each event left over, AfterSend markers included. An empty result means the whole
// script was consumed.
std::string ScriptedEndpoint::unused() const {
  std::string text;
  for (const Event& event : events_) {
    if (const auto* arrival = std::get_if<Arrival>(&event)) {
      text += "datagram of " + std::to_string(arrival->bytes.size()) + " bytes from " +
              peer(arrival->from, arrival->port) + "\n";
    } else if (const auto* failure = std::get_if<ReceiveFailure>(&event)) {
      text += "receive failure " + std::to_string(failure->error) + "\n";
    } else {
      text += "after send\n";
    }
  }
  return text;
}

// Null both for an empty script and for one held at an AfterSend marker. The pointer leads into
// the queue, so it must not be used once that event is popped.
const Event* ScriptedEndpoint::nextQueued() const {
  if (events_.empty() || std::holds_alternative<AfterSend>(events_.front())) {
    return nullptr;
  }
  return &events_.front();
}

std::int32_t ScriptedEndpoint::open(std::uint16_t localPort, std::int32_t receiveTimeoutMs) {
  calls.push_back("openLink(" + std::to_string(localPort) + ", " +
                  std::to_string(receiveTimeoutMs) + ")");
  // An open error is reported once; the next open succeeds unless another is set.
  return std::exchange(openError_, 0);
}

std::int32_t ScriptedEndpoint::setReceiveTimeout(std::int32_t milliseconds) {
  calls.push_back("setReceiveTimeout(" + std::to_string(milliseconds) + ")");
  return 0;
}

std::int32_t ScriptedEndpoint::receive(Datagram& record) {
  const Event* next = nextQueued();
  if (next == nullptr) {
    // Fails the test without ending it, then reports a time-out so that the code under test can go
    // on to its own end. The message tells an exhausted script from one still held by a marker.
    ADD_FAILURE() << "receiveDatagram with nothing scripted before it"
                  << (events_.empty() ? "" : " (the script waits for a send)");
    calls.emplace_back("receiveDatagram: nothing scripted");
    record.length = -1;
    return wsa::kTimedOut;
  }
  // Copied, because pop_front() destroys the event that next points to.
  const Event event = *next;
  events_.pop_front();
  std::int32_t error = 0;
  if (const auto* failure = std::get_if<ReceiveFailure>(&event)) {
    error = failure->error;
  } else if (std::get<Arrival>(event).bytes.size() > MAX_PAYLOAD) {
    error = wsa::kMessageTooLong;  // as the socket reports a datagram longer than the record
  }
  if (error != 0) {
    calls.push_back("receiveDatagram: " + std::to_string(error));
    record.length = -1;  // the peer fields keep their values
    return error;
  }
  const auto& arrival = std::get<Arrival>(event);
  std::copy(arrival.bytes.begin(), arrival.bytes.end(), record.payload.begin());
  record.length = static_cast<std::int32_t>(arrival.bytes.size());
  record.peerAddress = arrival.from;
  record.peerPort = arrival.port;
  record.arrivalInterface = arrival.interface;
  record.arrivalAddress = fromHostOrder(arrival.localAddress);
  calls.push_back("receiveDatagram: " + std::to_string(record.length) + " bytes from " +
                  peer(arrival.from, arrival.port));
  return record.length;
}

int ScriptedEndpoint::discardQueued() {
  return discardQueuedShowing({});
}

// Drops the arrivals at the front of the script, as far as the first marker or receive failure,
// which stays. For two datagrams, a time-out and a third datagram it returns 2, and the next
// receive times out.
int ScriptedEndpoint::discardQueuedShowing(const std::function<void(const Datagram&)>& dropped) {
  int discarded = 0;
  while (const Event* next = nextQueued()) {
    const auto* arrival = std::get_if<Arrival>(next);
    if (arrival == nullptr) {
      break;  // a time-out is a wait still to come, not something queued
    }
    // A datagram too long for a record cannot be shown, but is still dropped and counted.
    // discardQueued() passes an empty function, so nothing is shown there.
    if (dropped && arrival->bytes.size() <= MAX_PAYLOAD) {
      Datagram record;
      std::copy(arrival->bytes.begin(), arrival->bytes.end(), record.payload.begin());
      record.length = static_cast<std::int32_t>(arrival->bytes.size());
      record.peerAddress = arrival->from;
      record.peerPort = arrival->port;
      record.arrivalInterface = arrival->interface;
      record.arrivalAddress = fromHostOrder(arrival->localAddress);
      dropped(record);
    }
    events_.pop_front();
    ++discarded;
  }
  calls.push_back("discardQueuedDatagrams: " + std::to_string(discarded));
  return discarded;
}

std::optional<SendPath> ScriptedEndpoint::sendPathOf(const Datagram& received) {
  calls.push_back("sendPathOf(" + dottedDecimal(received.peerAddress) + " by interface " +
                  std::to_string(received.arrivalInterface) + " at " +
                  dottedDecimal(received.arrivalAddress) + ")");
  // Interface 0 stands for an arrival whose interface is not known, so there is no path to answer
  // by.
  if (received.arrivalInterface == 0) {
    return std::nullopt;
  }
  return SendPath{received.arrivalInterface, received.arrivalAddress};
}

std::int32_t ScriptedEndpoint::send(const Datagram& record, const SendPath& path) {
  return recordSend(record, path, false);
}

std::int32_t ScriptedEndpoint::broadcast(const Datagram& record, const SendPath& path) {
  return recordSend(record, path, true);
}

std::int32_t ScriptedEndpoint::recordSend(const Datagram& record, const SendPath& path,
                                          bool toBroadcast) {
  const std::string name = toBroadcast ? "broadcastDatagram" : "sendToReceiver";
  // A negative length is recorded as 0 bytes, and one beyond the payload is cut to its size, so
  // the span stays within the array.
  const auto length = static_cast<std::size_t>(
      std::clamp<std::int32_t>(record.length, 0, static_cast<std::int32_t>(record.payload.size())));
  const auto bytes = std::span(record.payload).first(length);
  sent.push_back(Sent{toBroadcast, toBroadcast ? std::string() : dottedDecimal(record.peerAddress),
                      static_cast<std::uint16_t>(record.peerPort),
                      std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  calls.push_back(name + ": " + std::to_string(length) + " bytes to " +
                  (toBroadcast ? "port " + std::to_string(record.peerPort)
                               : peer(record.peerAddress, record.peerPort)) +
                  " " + shown(path));
  // What was scripted to come after a send can arrive now.
  if (const auto marker =
          std::find_if(events_.begin(), events_.end(),
                       [](const Event& event) { return std::holds_alternative<AfterSend>(event); });
      marker != events_.end()) {
    // Each send removes one marker, wherever it stands, even with arrivals still queued before it.
    // In the script marker, A, marker, B, the first send frees A and the second frees B; two sends
    // before any receive free both.
    events_.erase(marker);
  }
  return static_cast<std::int32_t>(length);
}

ScriptedEndpoint& scriptedEndpoint() {
  // Built on the first call and shared by the whole process. Its methods take no lock, so it suits
  // code that runs on one thread.
  static ScriptedEndpoint endpoint;
  return endpoint;
}

}  // namespace ktu::test

namespace ktu {

// ktu's commands go through the scripted endpoint.
Endpoint& toolEndpoint() {
  // The very object the tests script and inspect, so what a command sends shows up in its sent and
  // calls.
  return test::scriptedEndpoint();
}

}  // namespace ktu

/*
 * Turns one reply into one or more datagrams, applying the delay, decoy, source, oversize and
 * duplicate options in that order. send() sleeps on the caller's thread, then makes a SourceSocket
 * for each source it needs and hands it to sendFrom(), which transmits and logs. A SourceSocket
 * may keep a listener closed for as long as it lives, so it is held only for the sends.
 */
#include "reply-sender.h"

#include <array>
#include <thread>
#include <vector>

#include "addresses.h"
#include "link/datagram.h"

namespace q41sim {

// If the bind fails, socket_ stays null and error_ keeps the code, which sendTo() then returns
// instead of sending.
SourceSocket::SourceSocket(Listeners& listeners, std::uint16_t port,
                           std::optional<ktu::Ipv4Address> address)
    : listeners_(listeners), port_(port), own_(listeners.stack().socket()) {
  Socket* listener = listeners.find(port);
  if (listener != nullptr && !address) {
    socket_ = listener;
    return;
  }
  if (listener != nullptr) {
    // Linux and lwIP refuse a second bind to the port while the listener holds it
    // on all addresses.
    listener->close();
    // Set before the bind is tried, so that the destructor reopens the listener even when the bind
    // fails.
    releasedListener_ = true;
  }
  const std::string host = address ? dottedDecimal(*address) : std::string();
  error_ = own_->openBound(port, host);
  if (error_ == 0) {
    socket_ = own_.get();
  }
}

SourceSocket::~SourceSocket() {
  if (releasedListener_) {
    // The port has to be free before the listener can bind it again. The result is dropped here;
    // the main loop calls reopenClosed() before each wait.
    own_->close();
    static_cast<void>(listeners_.reopen(port_));
  }
}

std::int32_t SourceSocket::sendTo(std::span<const std::uint8_t> bytes, const std::string& host,
                                  std::uint16_t port) {
  return socket_ == nullptr ? error_ : socket_->sendTo(bytes, host, port);
}

void ReplySender::send(std::uint16_t requestPort, const Requester& requester,
                       std::span<const std::uint8_t> payload, const ktu::Ipv4Address& ownAddress,
                       std::optional<ktu::Ipv4Address> from, bool oversizedFirst) {
  if (options_.delay.count() > 0) {
    std::this_thread::sleep_for(options_.delay);
  }
  const std::string ownText = dottedDecimal(ownAddress);
  if (options_.burst > 0) {
    SourceSocket decoy(listeners_, kDecoyPort, std::nullopt);
    const std::vector<std::uint8_t> bytes{0xde, 0xc0};
    for (std::uint64_t i = 0; i < options_.burst; ++i) {
      sendFrom(decoy, ownText, kDecoyPort, requester, bytes);
    }
  }

  // The option outranks the address that the reply asks for. With neither, source stays empty, a
  // listener on that port can be used as it is, and ownText serves only the log.
  const std::optional<ktu::Ipv4Address> source =
      options_.replyFromAddress ? options_.replyFromAddress : from;
  const std::uint16_t sourcePort = options_.replyFromPort.value_or(requestPort);
  const std::string sourceText = source ? dottedDecimal(*source) : ownText;
  SourceSocket socket(listeners_, sourcePort, source);
  if (socket.error() != 0) {
    log_.note("reply-failed from=" + sourceText + ":" + std::to_string(sourcePort) +
              " error=" + std::to_string(socket.error()));
    return;
  }
  if (options_.oversized || oversizedFirst) {
    const std::vector<std::uint8_t> big(kOversizedLength, 0x55);
    sendFrom(socket, sourceText, sourcePort, requester, big);
  }
  const int copies = options_.duplicateReplies ? 2 : 1;
  sendFrom(socket, sourceText, sourcePort, requester, payload, copies);
}

void ReplySender::sendFrom(SourceSocket& socket, const std::string& sourceText,
                           std::uint16_t sourcePort, const Requester& requester,
                           std::span<const std::uint8_t> payload, int copies) {
  // All copies go out first and are logged after, so that they travel as
  // close together as a duplicating network would put them.
  std::array<std::int32_t, 2> results{};
  // results has two slots, so a third copy would make at() throw.
  for (int copy = 0; copy < copies; ++copy) {
    results.at(static_cast<std::size_t>(copy)) =
        socket.sendTo(payload, requester.host, requester.port);
  }
  for (int copy = 0; copy < copies; ++copy) {
    const std::int32_t result = results.at(static_cast<std::size_t>(copy));
    if (ktu::isSocketError(result)) {
      log_.note("send-failed to=" + requester.host + ":" + std::to_string(requester.port) +
                " error=" + std::to_string(result));
      // One failed copy does not keep the other from being logged as sent.
      continue;
    }
    log_.sent({sourceText, sourcePort}, {requester.host, requester.port}, payload);
  }
}

}  // namespace q41sim

#include "test-support.h"

#include <stdexcept>

#include "receiver/protocol.h"

namespace ktu::test {

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int value : values) {
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

std::jthread sendAfter(std::chrono::milliseconds delay, std::function<void()> send) {
  return std::jthread([delay, send = std::move(send)] {
    std::this_thread::sleep_for(delay);
    send();
  });
}

Peer::Peer(std::uint16_t port, std::string_view address, std::int32_t timeoutMs) {
  if (socket_.openBound(port, address) != 0 || socket_.setReceiveTimeout(timeoutMs) != 0 ||
      socket_.setBroadcast(1) != 0 || socket_.setBlocking() != 0) {
    throw std::runtime_error("test peer cannot bind port " + std::to_string(port));
  }
}

std::int32_t Peer::send(const std::vector<std::uint8_t>& payload, std::uint16_t toPort,
                        std::string_view toAddress) {
  return socket_.sendTo(payload, toAddress, toPort);
}

Peer::Received Peer::receive() {
  std::vector<std::uint8_t> buffer(2000);
  const auto got = socket_.receiveFrom(buffer);
  Received received{got.result, {}, std::string(got.senderAddress), got.senderPort};
  if (!isSocketError(got.result)) {
    buffer.resize(static_cast<std::size_t>(got.result));
    received.payload = std::move(buffer);
  }
  return received;
}

ScriptedReceiver::ScriptedReceiver(std::uint16_t port, std::vector<std::uint16_t> replies,
                                   std::string_view address)
    : peer_(port, address, 2 * kShortTimeoutMs), replies_(std::move(replies)) {
  thread_ = std::thread([this] { serve(); });
}

ScriptedReceiver::~ScriptedReceiver() {
  thread_.join();
}

std::vector<std::vector<std::uint8_t>> ScriptedReceiver::requests() {
  thread_.join();
  thread_ = std::thread([] {});
  return requests_;
}

// Ends when no request has come for two time-outs, or when the script is done.
void ScriptedReceiver::serve() {
  for (std::size_t answered = 0;;) {
    Peer::Received request = peer_.receive();
    if (isSocketError(request.result)) {
      return;
    }
    requests_.push_back(request.payload);
    if (answered == replies_.size()) {
      continue;  // silent from here on
    }
    std::vector<std::uint8_t> reply(12, 0);
    writeWord(reply, 0, replies_[answered++]);
    peer_.send(reply, request.senderPort, request.senderAddress);
  }
}

std::vector<std::uint8_t> statusReport(std::string_view bootloader, std::array<std::uint8_t, 6> mac,
                                       std::array<std::uint8_t, 4> ip, std::string_view application,
                                       std::uint16_t downloadStatus) {
  std::vector<std::uint8_t> report(STATUS_REPORT_LENGTH);
  writeStatusReport(report, bootloader, mac, ip, application, downloadStatus);
  return report;
}

}  // namespace ktu::test

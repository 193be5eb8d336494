// Helpers for the unit tests: a console driven by a string
// (string-console.h), and a peer socket that plays the other end of the link.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "link/datagram.h"
#include "link/endpoint.h"
#include "link/exchange.h"
#include "link/udp-socket.h"
#include "receiver/protocol.h"
#include "string-console.h"

namespace ktu::test {

// Short time-out for the tool's endpoint in tests; long enough for any
// loopback reply.
inline constexpr std::int32_t kShortTimeoutMs = 300;

std::vector<std::uint8_t> bytes(std::initializer_list<int> values);

// The tool's endpoint, open on its port with the short time-out for each
// test and closed after it, with the receiver at 127.0.0.1.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openLink(TOOL_PORT, kShortTimeoutMs), 0);
    receiverAddress = "127.0.0.1";
  }
  void TearDown() override { linkSocket.close(); }
};

// Runs `send` on a thread of its own once `delay` has passed, while the
// test goes on into the call that waits for it. The thread is joined at
// the latest when the returned object goes.
std::jthread sendAfter(std::chrono::milliseconds delay, std::function<void()> send);

// One UDP socket of the test's own on the loopback interface.
class Peer {
 public:
  explicit Peer(std::uint16_t port, std::string_view address = "127.0.0.1",
                std::int32_t timeoutMs = 2000);
  std::int32_t send(const std::vector<std::uint8_t>& payload, std::uint16_t toPort = 6482,
                    std::string_view toAddress = "127.0.0.1");
  struct Received {
    std::int32_t result;
    std::vector<std::uint8_t> payload;
    std::string senderAddress;
    std::uint16_t senderPort;
  };
  Received receive();

 private:
  UdpSocket socket_;
};

// A receiver on one port that answers each request with the next of its
// scripted reply codes (or stays silent when none are left), and records
// what it got.
class ScriptedReceiver {
 public:
  ScriptedReceiver(std::uint16_t port, std::vector<std::uint16_t> replies,
                   std::string_view address = "127.0.0.1");
  ~ScriptedReceiver();
  std::vector<std::vector<std::uint8_t>> requests();

 private:
  void serve();
  Peer peer_;
  std::vector<std::uint16_t> replies_;
  std::vector<std::vector<std::uint8_t>> requests_;
  std::thread thread_;
};

// A status report as a receiver sends it.
std::vector<std::uint8_t> statusReport(std::string_view bootloader, std::array<std::uint8_t, 6> mac,
                                       std::array<std::uint8_t, 4> ip, std::string_view application,
                                       std::uint16_t downloadStatus);

}  // namespace ktu::test

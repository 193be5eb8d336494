// Helpers for the unit tests: a console driven by a string
// (string-console.h), the bytes of the receiver's messages, and the
// scripted endpoint's fixture.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <ostream>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "link/datagram.h"
#include "link/exchange.h"
#include "receiver/firmware-upload.h"
#include "receiver/protocol.h"
#include "scripted-endpoint.h"
#include "shell/load-command.h"
#include "shell/tool-link.h"
#include "string-console.h"

namespace ktu {

// How GoogleTest shows an exchange's result.
void PrintTo(const ExchangeResult& result, std::ostream* out);

}  // namespace ktu

namespace ktu::test {

// The time-out the tests hand to discovery; the scripted endpoint only
// records it.
inline constexpr std::int32_t kShortTimeoutMs = 300;

std::vector<std::uint8_t> bytes(std::initializer_list<int> values);

// A reply as a receiver sends it: 12 bytes, the code in the first two.
std::vector<std::uint8_t> replyBytes(std::uint16_t code);

// A status report as a receiver sends it.
std::vector<std::uint8_t> statusReport(std::string_view bootloader, std::array<std::uint8_t, 6> mac,
                                       std::array<std::uint8_t, 4> ip, std::string_view application,
                                       std::uint16_t downloadStatus);

// The scripted endpoint, emptied for each test, with ktu's receiver at
// 127.0.0.1 and no path learned yet. Whatever the test scripts must be used up by its end: a
// time-out left over means the tool stopped waiting too soon.
class ScriptedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint_.reset();
    selectedReceiver = {};
    receiverAddress = {127, 0, 0, 1};
    // The wait between uploads runs on a clock of the test's own.
    uploadClock() =
        UploadClock([this] { return static_cast<std::time_t>(clockMs_ / 1000); },
                    [this](std::chrono::milliseconds wait) { clockMs_ += wait.count(); });
  }
  void TearDown() override { EXPECT_EQ(endpoint_.unused(), "") << "scripted but never used"; }
  ScriptedEndpoint& endpoint_ = scriptedEndpoint();
  std::int64_t clockMs_ = 0;
};

}  // namespace ktu::test

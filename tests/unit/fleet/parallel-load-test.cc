// ktu-fleet load --parallel run whole on the answering endpoint, which
// threads can share: the receivers are played by its answerer, on the
// threads that send, and report from a thread of the test's own. What
// matters: each receiver gets its blocks, under one session of its own
// and no other's. The fallback alone is the campaign's rule, tested there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "answering-endpoint.h"
#include "fleet/program.h"
#include "receiver/protocol.h"
#include "site/addresses.h"
#include "temp-folder.h"

namespace ktu::fleet {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint32_t kPcAddress = 0x0A4D0001;  // 10.77.0.1/24
constexpr std::string_view kLoaded = "APP 2.0";

struct PlayedReceiver {
  MacAddress mac{};
  std::string address;
  std::string version = "APP 1.0";
  std::vector<test::Sent> blocks;  // every block it answered
};

class ParallelLoadTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    for (std::uint8_t n = 1; n <= 4; ++n) {
      PlayedReceiver receiver;
      receiver.mac = MacAddress{0x00, 0x0a, 0xb5, 0x00, 0x00, n};
      receiver.address = "10.77.0." + std::to_string(10 + n);
      receivers_.push_back(receiver);
    }
    endpoint_.answerWith([this](const test::Sent& sent) { answer(sent); });
    // Every receiver reports every 50 ms, the version it holds now.
    reporter_ = std::thread([this] {
      while (!stopReports_) {
        {
          const std::scoped_lock lock(mutex_);
          for (const PlayedReceiver& receiver : receivers_) {
            std::vector<std::uint8_t> bytes(STATUS_REPORT_LENGTH);
            writeStatusReport(bytes, "BL 1.04", receiver.mac, parseIpv4(receiver.address).value(),
                              receiver.version, 0);
            endpoint_.arrive(receiver.address, PORT_STATUS, bytes);
          }
        }
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  void TearDown() override {
    stopReports_ = true;
    reporter_.join();
    TempFolderTest::TearDown();
  }

  // The receivers' side of every datagram sent.
  void answer(const test::Sent& sent) {
    const std::scoped_lock lock(mutex_);
    if (sent.broadcast && sent.port == PORT_SELECT && sent.bytes.size() >= 6) {
      std::copy_n(sent.bytes.begin(), 6, selected_.begin());
      return;
    }
    if (sent.broadcast || sent.port != PORT_LOAD_BLOCK) {
      return;
    }
    for (PlayedReceiver& receiver : receivers_) {
      if (receiver.address != sent.address || (needsSelection_ && selected_ != receiver.mac)) {
        continue;
      }
      receiver.blocks.push_back(sent);
      // A block shorter than a whole one is the last.
      const bool last = sent.bytes.size() < BLOCK_HEADER_LENGTH + BLOCK_SIZE;
      if (last) {
        receiver.version = kLoaded;
      }
      std::vector<std::uint8_t> reply(12);
      writeWord(reply, 0, last ? 8001 : 8000);
      // Late enough that the uploads of several targets overlap.
      endpoint_.arrive(receiver.address, PORT_LOAD_BLOCK, reply, 2ms);
    }
  }

  int run(const std::vector<std::string>& arguments) {
    std::istringstream in;
    FleetContext context{
        in,
        out_,
        err_,
        endpoint_,
        [] {
          return std::vector<HostInterface>{{test::kScriptedInterface, "eth0", {kPcAddress}, {24}}};
        },
        {},
        false,
        false,
        {},
        {},
        {}};
    return runFleet(arguments, "9.8", context);
  }

  std::vector<Json> objects() const {
    std::vector<Json> objects;
    std::istringstream text(out_.str());
    for (std::string line; std::getline(text, line);) {
      objects.push_back(Json::parse(line));
    }
    return objects;
  }

  // The image a receiver put together from the blocks of its last
  // session, and every session its blocks came under.
  static std::vector<std::uint8_t> imageOf(const PlayedReceiver& receiver,
                                           std::set<std::uint16_t>& sessions) {
    std::vector<std::uint8_t> image;
    if (receiver.blocks.empty()) {
      return image;
    }
    const auto sessionOf = [](const test::Sent& block) {
      return readBlockHeader(block.bytes, block.bytes.size()).loadSession;
    };
    const std::uint16_t last = sessionOf(receiver.blocks.back());
    for (const test::Sent& block : receiver.blocks) {
      sessions.insert(sessionOf(block));
      if (sessionOf(block) == last) {
        image.insert(image.end(), block.bytes.begin() + BLOCK_HEADER_LENGTH, block.bytes.end());
      }
    }
    return image;
  }

  std::string writeImage(std::size_t bytes) {
    image_.resize(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
      image_[i] = static_cast<std::uint8_t>(i * 7 + i / 1024);
    }
    return write("fw.bin", std::string(image_.begin(), image_.end()));
  }

  std::mutex mutex_;  // the receivers and the selection
  std::vector<PlayedReceiver> receivers_;
  MacAddress selected_{};
  bool needsSelection_ = false;
  test::AnsweringEndpoint endpoint_;
  std::atomic<bool> stopReports_ = false;
  std::thread reporter_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::vector<std::uint8_t> image_;
};

TEST_F(ParallelLoadTest, EachReceiverGetsTheWholeImageUnderASessionOfItsOwn) {
  const std::string image = writeImage(5 * BLOCK_SIZE - 300);
  ASSERT_EQ(run({"load", image, "--all", "--parallel", "3", "--listen", "0.5", "--json",
                 "--expect-version", std::string(kLoaded)}),
            0)
      << err_.str();
  std::set<std::uint16_t> everySession;
  const std::scoped_lock lock(mutex_);
  for (const PlayedReceiver& receiver : receivers_) {
    SCOPED_TRACE(receiver.address);
    std::set<std::uint16_t> sessions;
    EXPECT_EQ(imageOf(receiver, sessions), image_);
    EXPECT_EQ(sessions.size(), 1U);
    everySession.insert(sessions.begin(), sessions.end());
  }
  EXPECT_EQ(everySession.size(), receivers_.size());
  const std::vector<Json> lines = objects();
  ASSERT_EQ(lines.size(), receivers_.size() + 1) << out_.str();
  for (std::size_t i = 0; i < receivers_.size(); ++i) {
    EXPECT_EQ(lines[i]["ok"], true) << lines[i];
    EXPECT_EQ(lines[i]["retried_alone"], false) << lines[i];
    EXPECT_EQ(lines[i]["application_after"], kLoaded) << lines[i];
  }
  EXPECT_EQ(lines.back(),
            Json::parse(R"({"type":"summary","summary":true,"ok":4,"failed":0,)"
                        R"("changed":4,"retried_alone":0,"not_begun":0,"skipped":0})"));
}

}  // namespace
}  // namespace ktu::fleet

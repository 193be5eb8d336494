// What the simulated receiver answers on each port and what it changes in
// itself; a malformed request gets no answer and changes nothing. No case
// here moves an address: that needs a test LAN.
#include "request-handler.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace q41sim {
namespace {

std::vector<std::uint8_t> fromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, bytes[i], 16);
  }
  return bytes;
}

std::vector<std::uint8_t> block(std::uint16_t session, std::uint16_t sequence, std::size_t size) {
  std::vector<std::uint8_t> payload(ktu::MAX_BLOCK_PAYLOAD);
  const std::vector<std::uint8_t> data(size, 0x5a);
  payload.resize(ktu::writeFirmwareBlock(payload, session, sequence, data));
  return payload;
}

// No case here moves; one that tried would fail.
class NoMover final : public AddressMover {
 public:
  bool move(const ktu::Ipv4Address& /*from*/, const ktu::Ipv4Address& /*to*/) override {
    ADD_FAILURE() << "an address move";
    return false;
  }
};

// A receiver as q41sim starts one from its options, logging to a string.
class Receiver {
 public:
  explicit Receiver(const std::function<void(Options&)>& configure = nullptr) {
    if (configure) {
      configure(options_);
    }
    state_ = {options_.bootloaderVersion, options_.applicationVersion, options_.mac, options_.ip,
              options_.downloadStatus};
    handler_.emplace(options_, state_, log_, mover_);
  }

  std::optional<Reply> handle(std::uint16_t port, const std::vector<std::uint8_t>& payload) {
    return handler_->handle(port, payload);
  }
  [[nodiscard]] const ReceiverState& state() const { return state_; }
  [[nodiscard]] std::string logged() const { return logged_.str(); }

 private:
  Options options_;
  std::ostringstream logged_;
  WireLog log_{logged_};
  ReceiverState state_;
  NoMover mover_;
  std::optional<RequestHandler> handler_;
};

constexpr ktu::Ipv4Address kOwnIp{10, 77, 0, 10};

Reply codeOnly(std::uint16_t code) {
  return Reply{code, {}, {}};
}

TEST(RequestHandlerTest, AnswersEachPortAndChangesWhatItSays) {
  using Configure = std::function<void(Options&)>;
  using Change = std::function<void(ReceiverState&)>;
  struct Case {
    const char* what;
    Configure configure;
    std::uint16_t port;
    std::vector<std::uint8_t> payload;
    std::optional<Reply> reply;
    Change change;
    std::string_view note;  // part of what the log must show
  };
  const auto cases = std::to_array<Case>({
      {"new MAC with the maker's prefix", nullptr, ktu::PORT_SET_MAC, fromHex("000ab5123456"),
       codeOnly(ktu::REPLY_BLOCK_OK),
       [](ReceiverState& s) { s.mac = {0x00, 0x0a, 0xb5, 0x12, 0x34, 0x56}; },
       "note mac-changed old=00-0a-b5-00-00-01 new=00-0a-b5-12-34-56\n"},
      {"new MAC without the maker's prefix", nullptr, ktu::PORT_SET_MAC, fromHex("001bc500002a"),
       codeOnly(ktu::REPLY_MAC_REJECTED), nullptr,
       "note mac-rejected requested=00-1b-c5-00-00-2a prefix=00-0a-b5\n"},
      {"new MAC while locked", [](Options& o) { o.macLocked = true; }, ktu::PORT_SET_MAC,
       fromHex("000ab5123456"), codeOnly(ktu::REPLY_MAC_LOCKED), nullptr,
       "note mac-locked requested=00-0a-b5-12-34-56\n"},
      {"first block of an image", nullptr, ktu::PORT_LOAD_BLOCK, block(7, 0, ktu::BLOCK_SIZE),
       Reply{ktu::REPLY_BLOCK_OK, {7, 0, 512, 0, 0}, {}}, nullptr, ""},
      {"a short block ends the image", nullptr, ktu::PORT_LOAD_BLOCK, block(7, 0, 5),
       Reply{ktu::REPLY_LOAD_COMPLETE, {7, 0, 2, 0, 0}, {}},
       [](ReceiverState& s) { s.applicationVersion = "APP uploaded"; }, ""},
      {"a block that continues no image", nullptr, ktu::PORT_LOAD_BLOCK, block(7, 1, 5),
       Reply{8002, {7, 1, 2, 0, 0}, {}}, nullptr, ""},
      {"erase", nullptr, ktu::PORT_ERASE, fromHex("1957"), codeOnly(ktu::REPLY_ERASED),
       [](ReceiverState& s) { s.applicationVersion.clear(); }, "note application-erased\n"},
      {"run an installed application", nullptr, ktu::PORT_RUN, fromHex("1958"),
       codeOnly(ktu::REPLY_BLOCK_OK), nullptr, "note application-started\n"},
      {"run with no application", [](Options& o) { o.applicationVersion.clear(); }, ktu::PORT_RUN,
       fromHex("1958"), codeOnly(ktu::REPLY_NO_APPLICATION), nullptr,
       "note run-refused reason=no-application\n"},
      {"erase the configuration", nullptr, ktu::PORT_ERASE_CONFIG, fromHex("195c"),
       codeOnly(ktu::REPLY_CONFIG_ERASED), nullptr, "note configuration-erased\n"},
      {"selection of this receiver", nullptr, ktu::PORT_SELECT, fromHex("000ab5000001"),
       std::nullopt, nullptr, "note selection mac=00-0a-b5-00-00-01 ours=yes\n"},
      {"selection of another receiver", nullptr, ktu::PORT_SELECT, fromHex("000ab5000002"),
       std::nullopt, nullptr, "note selection mac=00-0a-b5-00-00-02 ours=no\n"},
      {"set IP to the address it has", nullptr, ktu::PORT_SET_IP, fromHex("0a4d000a"),
       Reply{0, {}, kOwnIp}, nullptr, ""},
      {"set IP, kept", [](Options& o) { o.keepAddress = true; }, ktu::PORT_SET_IP,
       fromHex("0a4d0032"), Reply{0, {}, kOwnIp}, nullptr,
       "note set-ip-kept requested=10.77.0.50 address=10.77.0.10\n"},
      // The move waits for afterReply; until then the answer is from the old address.
      {"set IP, moved after the answer", [](Options& o) { o.moveAfterAnswer = true; },
       ktu::PORT_SET_IP, fromHex("0a4d0032"), Reply{0, {}, kOwnIp}, nullptr, ""},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Receiver receiver(c.configure);
    ReceiverState expected = receiver.state();
    if (c.change) {
      c.change(expected);
    }
    EXPECT_EQ(receiver.handle(c.port, c.payload), c.reply);
    EXPECT_TRUE(receiver.state() == expected);
    EXPECT_NE(receiver.logged().find(c.note), std::string::npos) << receiver.logged();
    EXPECT_EQ(receiver.logged().find("malformed"), std::string::npos) << receiver.logged();
  }
}

TEST(RequestHandlerTest, MalformedRequestGetsNoAnswerAndChangesNothing) {
  struct Case {
    std::uint16_t port;
    std::string payload;  // hex
    std::string_view reason;
  };
  const auto cases = std::to_array<Case>({
      {ktu::PORT_SET_MAC, "000ab5123456ff", "length"},
      {ktu::PORT_SET_MAC, "", "length"},
      {ktu::PORT_LOAD_BLOCK, "000000000000", "length"},           // a header and no data
      {ktu::PORT_LOAD_BLOCK, "0001000000020102", "block-words"},  // two words said, one sent
      {ktu::PORT_LOAD_BLOCK, std::string(2 * (ktu::MAX_BLOCK_PAYLOAD + 1), '0'), "length"},
      {ktu::PORT_ERASE, "1958", "request-code"},
      {ktu::PORT_ERASE, "195700", "length"},
      {ktu::PORT_RUN, "", "length"},
      {ktu::PORT_ERASE_CONFIG, "1957", "request-code"},
      {ktu::PORT_SET_IP, "0a4d00", "length"},
      {ktu::PORT_SET_IP, "ffffffff", "not-a-host-address"},
      {ktu::PORT_SET_IP, "00000000", "not-a-host-address"},
      {ktu::PORT_SELECT, "000ab5", "length"},
  });
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> payload = fromHex(c.payload);
    SCOPED_TRACE(std::to_string(c.port) + ":" + c.payload.substr(0, 20));
    Receiver receiver;
    const ReceiverState before = receiver.state();
    EXPECT_EQ(receiver.handle(c.port, payload), std::nullopt);
    EXPECT_TRUE(receiver.state() == before);
    const std::string note = "note malformed port=" + std::to_string(c.port) +
                             " len=" + std::to_string(payload.size()) +
                             " reason=" + std::string(c.reason) + "\n";
    EXPECT_NE(receiver.logged().find(note), std::string::npos) << receiver.logged();
  }
}

TEST(RequestHandlerTest, MalformedBlockDoesNotMoveTheImageOn) {
  Receiver receiver;
  ASSERT_EQ(receiver.handle(ktu::PORT_LOAD_BLOCK, block(7, 0, ktu::BLOCK_SIZE))->code,
            ktu::REPLY_BLOCK_OK);
  // Block 1 of the same image, but with a word count its data does not have.
  std::vector<std::uint8_t> wrongCount = block(7, 1, ktu::BLOCK_SIZE);
  wrongCount[5] ^= 1;
  EXPECT_EQ(receiver.handle(ktu::PORT_LOAD_BLOCK, wrongCount), std::nullopt);
  EXPECT_EQ(receiver.handle(ktu::PORT_LOAD_BLOCK, block(7, 1, ktu::BLOCK_SIZE))->code,
            ktu::REPLY_BLOCK_OK);
}

}  // namespace
}  // namespace q41sim

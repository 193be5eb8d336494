// What the simulated receiver answers on each port and what it changes in
// itself; a malformed request gets no answer and changes nothing. An address
// move only goes on record here: a real one needs a test LAN.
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

// Reads two hex digits per byte, so "1957" gives 0x19, 0x57 and an empty text gives no bytes. The
// result of from_chars is not looked at: a pair that does not begin with a hex digit leaves a 0,
// and an odd last digit is dropped.
std::vector<std::uint8_t> fromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, bytes[i], 16);
  }
  return bytes;
}

// Builds a well-formed block with the protocol's own writer. The buffer starts at the largest
// payload and is then cut to the length written: 5 data bytes give 6 + 5 = 11. The size must not
// exceed the data of the largest block.
std::vector<std::uint8_t> block(std::uint16_t session, std::uint16_t sequence, std::size_t size) {
  std::vector<std::uint8_t> payload(ktu::MAX_BLOCK_PAYLOAD);
  const std::vector<std::uint8_t> data(size, 0x5a);
  payload.resize(ktu::writeFirmwareBlock(payload, session, sequence, data));
  return payload;
}

// Takes every move, so that the handler's state follows it, and keeps the
// addresses moved to.
class RecordingMover final : public AddressMover {
 public:
  bool move(const ktu::Ipv4Address& /*from*/, const ktu::Ipv4Address& to) override {
    movedTo.push_back(to);
    return true;
  }

  std::vector<ktu::Ipv4Address> movedTo;
};

// A receiver as q41sim starts one from its options, logging to a string.
class Receiver {
 public:
  // The order matters: configure must change the options before the state is copied from them, and
  // the handler is made last from both. A null configure keeps the default options.
  explicit Receiver(const std::function<void(Options&)>& configure = nullptr) {
    if (configure) {
      configure(options_);
    }
    // Filled by position, so the values must follow the field order of ReceiverState.
    state_ = {options_.bootloaderVersion, options_.applicationVersion, options_.mac, options_.ip,
              options_.downloadStatus};
    // The handler works on this object's state_, which is why state() shows what a request
    // changed.
    handler_.emplace(options_, state_, log_, mover_);
  }

  std::optional<Reply> handle(std::uint16_t port, const std::vector<std::uint8_t>& payload) {
    return handler_->handle(port, payload);
  }
  [[nodiscard]] const ReceiverState& state() const { return state_; }
  // Copies the log since construction. It is not cleared between requests, so a search may also
  // find the note of an earlier one.
  [[nodiscard]] std::string logged() const { return logged_.str(); }
  [[nodiscard]] const std::vector<ktu::Ipv4Address>& movedTo() const { return mover_.movedTo; }

 private:
  Options options_;
  // Declared before log_, which is built on it: members are initialised in this order and
  // destroyed in reverse, so handler_ goes first.
  std::ostringstream logged_;
  WireLog log_{logged_};
  ReceiverState state_;
  RecordingMover mover_;
  std::optional<RequestHandler> handler_;
};

// Must match the default address in Options; as a set-IP payload it is 0a4d000a.
constexpr ktu::Ipv4Address kOwnIp{10, 77, 0, 10};

Reply codeOnly(std::uint16_t code) {
  return Reply{code, {}, {}};
}

// Sends one request to a fresh receiver per row and checks the answer, the whole state, the moves
// and the log. The expected state is the one before the request with the row's change applied, so
// a side effect on another field fails too.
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
  // The answer to a block repeats its session, sequence and word count: 1024 bytes show as 512,
  // and 5 bytes as 2, since the odd byte is not counted. A block of less than 1024 bytes completes
  // the image and sets the application version. The refused block has sequence 1 with no image
  // begun, hence 8002.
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
      // Set-IP without a selection first: whether one is needed is a table
      // of its own.
      {"set IP to the address it has", [](Options& o) { o.ignoreSelection = true; },
       ktu::PORT_SET_IP, fromHex("0a4d000a"), Reply{0, {}, kOwnIp}, nullptr, ""},
      {"set IP, kept",
       [](Options& o) {
         o.ignoreSelection = true;
         o.keepAddress = true;
       },
       ktu::PORT_SET_IP, fromHex("0a4d0032"), Reply{0, {}, kOwnIp}, nullptr,
       "note set-ip-kept requested=10.77.0.50 address=10.77.0.10\n"},
      // The move waits for afterReply; until then the answer is from the old address.
      {"set IP, moved after the answer",
       [](Options& o) {
         o.ignoreSelection = true;
         o.moveAfterAnswer = true;
       },
       ktu::PORT_SET_IP, fromHex("0a4d0032"), Reply{0, {}, kOwnIp}, nullptr, ""},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Receiver receiver(c.configure);
    // A copy, not a reference, because the request changes the receiver's own state.
    ReceiverState expected = receiver.state();
    if (c.change) {
      c.change(expected);
    }
    EXPECT_EQ(receiver.handle(c.port, c.payload), c.reply);
    EXPECT_TRUE(receiver.state() == expected);
    // No row reaches a move: the set-IP rows ask for the address already held, keep theirs, or put
    // the move off until after the answer.
    EXPECT_EQ(receiver.movedTo(), std::vector<ktu::Ipv4Address>{});
    // An empty note is found in whatever was logged, so those rows make no claim about the log
    // here.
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
  // Length is judged before the word count: the oversized block is all zeros, so its count is
  // wrong as well, yet the reason is length. In the block-words row the header says 2 words while
  // the data 01 02 is one. An erase carrying 1958 has the right length but the code of the run
  // port.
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
    // Cut to 20 digits, because the oversized payload alone has more than 2000.
    SCOPED_TRACE(std::to_string(c.port) + ":" + c.payload.substr(0, 20));
    Receiver receiver;
    const ReceiverState before = receiver.state();
    EXPECT_EQ(receiver.handle(c.port, payload), std::nullopt);
    EXPECT_TRUE(receiver.state() == before);
    EXPECT_EQ(receiver.movedTo(), std::vector<ktu::Ipv4Address>{});
    // The closing newline is part of the search, so nothing may follow the reason on its line.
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
  // Byte 5 is the low half of the word count: 512 (0x0200) becomes 513 (0x0201), while the data
  // stays 1024 bytes.
  wrongCount[5] ^= 1;
  EXPECT_EQ(receiver.handle(ktu::PORT_LOAD_BLOCK, wrongCount), std::nullopt);
  // The correct block 1 must still continue the image. Had the malformed one been taken, this
  // would be a repeat and get 8002.
  EXPECT_EQ(receiver.handle(ktu::PORT_LOAD_BLOCK, block(7, 1, ktu::BLOCK_SIZE))->code,
            ktu::REPLY_BLOCK_OK);
}

// Set-IP names no receiver: each acts on it only while the last selection
// message it heard carried the MAC it had then.
TEST(RequestHandlerTest, SetIpIsObeyedOnlyWhenSelected) {
  using Configure = std::function<void(Options&)>;
  struct Request {
    std::uint16_t port;
    std::vector<std::uint8_t> payload;
  };
  // The names hold for a fresh receiver, whose default MAC is 00-0a-b5-00-00-01; after newMac,
  // selectOwn carries the old MAC.
  const Request selectOwn{ktu::PORT_SELECT, fromHex("000ab5000001")};
  const Request selectOther{ktu::PORT_SELECT, fromHex("000ab5000002")};
  const Request selectNew{ktu::PORT_SELECT, fromHex("000ab5123456")};
  const Request newMac{ktu::PORT_SET_MAC, fromHex("000ab5123456")};
  struct Case {
    const char* what;
    Configure configure;
    std::vector<Request> before;
    bool obeys;
    std::string_view lastSelection;  // as the note of a set-IP not obeyed shows it
  };
  const Configure ignoreSelection = [](Options& o) { o.ignoreSelection = true; };
  // Whether a selection matches is settled when it is heard, not when set-IP comes. After
  // selectOwn and newMac the receiver still obeys, although its MAC is no longer the one selected.
  // After selectNew and newMac it does not, although the two are now equal. A malformed selection
  // leaves the last one standing, and the --keep-address row shows that the selection is checked
  // before the address is kept.
  const auto cases = std::to_array<Case>({
      {"no selection heard", nullptr, {}, false, "none"},
      {"its own MAC selected", nullptr, {selectOwn}, true, ""},
      {"another MAC selected", nullptr, {selectOther}, false, "00-0a-b5-00-00-02"},
      {"its own, then another", nullptr, {selectOwn, selectOther}, false, "00-0a-b5-00-00-02"},
      {"another, then its own", nullptr, {selectOther, selectOwn}, true, ""},
      {"its own, then a malformed one",
       nullptr,
       {selectOwn, {ktu::PORT_SELECT, fromHex("000ab50000")}},
       true,
       ""},
      // A set-MAC does not undo a selection, so that ktu's mac then ip works.
      {"its own, then a new MAC", nullptr, {selectOwn, newMac}, true, ""},
      {"a new MAC, then that one selected", nullptr, {newMac, selectNew}, true, ""},
      {"a new MAC, then the old one selected",
       nullptr,
       {newMac, selectOwn},
       false,
       "00-0a-b5-00-00-01"},
      {"another selected before it took that MAC",
       nullptr,
       {selectNew, newMac},
       false,
       "00-0a-b5-12-34-56"},
      {"--keep-address, none heard", [](Options& o) { o.keepAddress = true; }, {}, false, "none"},
      {"--ignore-selection, none heard", ignoreSelection, {}, true, ""},
      {"--ignore-selection, another selected", ignoreSelection, {selectOther}, true, ""},
  });
  constexpr ktu::Ipv4Address kNewIp{10, 77, 0, 50};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Receiver receiver(c.configure);
    for (const Request& request : c.before) {
      static_cast<void>(receiver.handle(request.port, request.payload));
    }
    // Taken after the preparing requests, since newMac changes the MAC and that change must not
    // count against set-IP.
    const ReceiverState before = receiver.state();
    const std::optional<Reply> reply = receiver.handle(ktu::PORT_SET_IP, fromHex("0a4d0032"));
    ReceiverState expected = before;
    if (c.obeys) {
      // The answer carries the new address, so the move is done before it; with moveAfterAnswer
      // the old one would stand here.
      EXPECT_EQ(reply, (Reply{0, {}, kNewIp}));
      EXPECT_EQ(receiver.movedTo(), std::vector<ktu::Ipv4Address>{kNewIp});
      expected.ip = kNewIp;
      EXPECT_EQ(receiver.logged().find("reason=not-selected"), std::string::npos)
          << receiver.logged();
    } else {
      EXPECT_EQ(reply, std::nullopt);
      EXPECT_EQ(receiver.movedTo(), std::vector<ktu::Ipv4Address>{});
      const std::string note =
          "note ignored port=6491 reason=not-selected requested=10.77.0.50 last-selection=" +
          std::string(c.lastSelection) + "\n";
      EXPECT_NE(receiver.logged().find(note), std::string::npos) << receiver.logged();
    }
    EXPECT_TRUE(receiver.state() == expected);
  }
}

// With --load-needs-selection a block is taken only while the last
// selection named the receiver: any other is dropped unanswered, and the
// image goes on where the last taken block left it.
TEST(RequestHandlerTest, LoadNeedsSelectionTakesBlocksOnlyWhenSelected) {
  struct Step {
    std::uint16_t port;
    std::vector<std::uint8_t> payload;
    std::optional<std::uint16_t> code;  // blocks only; none: no answer
  };
  // A selection gets no answer, hence the missing code.
  const auto select = [](std::string_view mac) {
    return Step{ktu::PORT_SELECT, fromHex(mac), std::nullopt};
  };
  const auto blockStep = [](std::uint16_t sequence, std::size_t size,
                            std::optional<std::uint16_t> code) {
    return Step{ktu::PORT_LOAD_BLOCK, block(7, sequence, size), code};
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string_view note;  // one of the log's lines; empty: no block ignored
    bool loaded;
  };
  const auto cases = std::to_array<Case>({
      {"none heard",
       {blockStep(0, 5, std::nullopt)},
       "note ignored port=6486 reason=not-selected session=7 sequence=0 last-selection=none\n",
       false},
      {"its own selected",
       {select("000ab5000001"), blockStep(0, ktu::BLOCK_SIZE, ktu::REPLY_BLOCK_OK),
        blockStep(1, 5, ktu::REPLY_LOAD_COMPLETE)},
       "",
       true},
      {"another selected",
       {select("000ab5000002"), blockStep(0, 5, std::nullopt)},
       "note ignored port=6486 reason=not-selected session=7 sequence=0 "
       "last-selection=00-0a-b5-00-00-02\n",
       false},
      // Had the block while deselected been taken, the one after would be a
      // repeat, refused with 8002.
      {"deselected in mid-upload, then selected again",
       {select("000ab5000001"), blockStep(0, ktu::BLOCK_SIZE, ktu::REPLY_BLOCK_OK),
        select("000ab5000002"), blockStep(1, 5, std::nullopt), select("000ab5000001"),
        blockStep(1, 5, ktu::REPLY_LOAD_COMPLETE)},
       "note ignored port=6486 reason=not-selected session=7 sequence=1 "
       "last-selection=00-0a-b5-00-00-02\n",
       true},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One receiver serves the whole row, because the steps build on each other's selection and
    // image.
    Receiver receiver([](Options& o) { o.loadNeedsSelection = true; });
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const std::optional<Reply> reply = receiver.handle(c.steps[i].port, c.steps[i].payload);
      // Compares the code alone. An absent answer becomes an absent code, so the selection steps
      // go through the same check.
      EXPECT_EQ(reply ? std::optional(reply->code) : std::nullopt, c.steps[i].code);
    }
    // The version changes when an image completes: "APP uploaded" is the default loaded version,
    // and "APP 3.2.1" the one a receiver starts with.
    EXPECT_EQ(receiver.state().applicationVersion, c.loaded ? "APP uploaded" : "APP 3.2.1");
    // Handled apart, because a search for an empty note would succeed whatever the log held.
    if (c.note.empty()) {
      EXPECT_EQ(receiver.logged().find("reason=not-selected"), std::string::npos)
          << receiver.logged();
    } else {
      EXPECT_NE(receiver.logged().find(c.note), std::string::npos) << receiver.logged();
    }
  }
}

// Without it, as a receiver that leaves the selection to set-IP: a block is
// answered whoever was selected.
TEST(RequestHandlerTest, BlocksAreAnsweredWhoeverIsSelectedByDefault) {
  Receiver receiver;
  static_cast<void>(receiver.handle(ktu::PORT_SELECT, fromHex("000ab5000002")));
  // Five bytes make a whole image in one block, so the answer is load-complete at once.
  EXPECT_EQ(receiver.handle(ktu::PORT_LOAD_BLOCK, block(7, 0, 5))->code, ktu::REPLY_LOAD_COMPLETE);
}

// The Nth well-formed block is dropped once, unanswered and untaken; the
// blocks after it are answered as if it had never come.
TEST(RequestHandlerTest, SilentAtBlockIgnoresThatBlockOnly) {
  struct Step {
    std::vector<std::uint8_t> payload;
    std::optional<std::uint16_t> code;  // none: no answer
  };
  struct Case {
    const char* what;
    std::uint64_t silentAt;
    std::vector<Step> steps;
    std::string_view note;
  };
  std::vector<std::uint8_t> wrongCount = block(7, 0, 5);
  // Turns the word count 2 into 3, which five data bytes do not have.
  wrongCount[5] ^= 1;
  // The count runs on across sessions: in the second row, block 1 of session 8 is the fourth
  // well-formed block, so it is answered although it is the second of its upload. In the last row
  // the malformed block goes unanswered without being counted, so the next one is number 1 and is
  // dropped, and its retry completes the image.
  const auto cases = std::to_array<Case>({
      // Had the silent block been taken, its retry would be a repeat: 8002.
      {"the second block, then its retry",
       2,
       {{block(7, 0, ktu::BLOCK_SIZE), ktu::REPLY_BLOCK_OK},
        {block(7, 1, ktu::BLOCK_SIZE), std::nullopt},
        {block(7, 1, ktu::BLOCK_SIZE), ktu::REPLY_BLOCK_OK},
        {block(7, 2, 5), ktu::REPLY_LOAD_COMPLETE}},
       "note ignored port=6486 reason=silent-at-block block=2\n"},
      {"the second block, then the upload again in a new session",
       2,
       {{block(7, 0, ktu::BLOCK_SIZE), ktu::REPLY_BLOCK_OK},
        {block(7, 1, ktu::BLOCK_SIZE), std::nullopt},
        {block(8, 0, ktu::BLOCK_SIZE), ktu::REPLY_BLOCK_OK},
        {block(8, 1, ktu::BLOCK_SIZE), ktu::REPLY_BLOCK_OK},
        {block(8, 2, 5), ktu::REPLY_LOAD_COMPLETE}},
       "note ignored port=6486 reason=silent-at-block block=2\n"},
      {"a malformed block is not counted",
       1,
       {{wrongCount, std::nullopt},
        {block(7, 0, 5), std::nullopt},
        {block(7, 0, 5), ktu::REPLY_LOAD_COMPLETE}},
       "note ignored port=6486 reason=silent-at-block block=1\n"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Receiver receiver([&c](Options& o) { o.silentAtBlock = c.silentAt; });
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const ReceiverState before = receiver.state();
      const std::optional<Reply> reply = receiver.handle(ktu::PORT_LOAD_BLOCK, c.steps[i].payload);
      EXPECT_EQ(reply ? std::optional(reply->code) : std::nullopt, c.steps[i].code);
      // Holds for a malformed block as well as the silent one: no answer goes with no change.
      if (!c.steps[i].code) {
        EXPECT_TRUE(receiver.state() == before);
      }
    }
    // Each row ends with a five-byte block that is answered, so the upload completes in spite of
    // the dropped one.
    EXPECT_EQ(receiver.state().applicationVersion, "APP uploaded");
    EXPECT_NE(receiver.logged().find(c.note), std::string::npos) << receiver.logged();
    // A refusal would mean that the dropped block had moved the expected sequence on.
    EXPECT_EQ(receiver.logged().find("block-refused"), std::string::npos) << receiver.logged();
  }
}

}  // namespace
}  // namespace q41sim

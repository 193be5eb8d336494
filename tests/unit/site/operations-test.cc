// The work on one target alone, on the scripted endpoint: the upload's
// retries, the checks after it (its own report, the version, another MAC
// at its address), a stop between blocks, and who moved after a set-IP.
#include "site/operations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripted-endpoint.h"
#include "site/addresses.h"
#include "site/report-watch.h"

namespace ktu {
namespace {

using End = OperationOutcome::End;
using test::afterSend;
using test::timeOut;

constexpr MacAddress kMacA{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0a};
constexpr MacAddress kMacB{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0b};

// The address written into the report is the one it comes from, so the two agree in every report
// here. A text that does not parse gives a default Ipv4Address rather than a failure, so a
// mistyped address would not show here.
test::Event reportFrom(std::string_view from, const MacAddress& mac,
                       std::string_view application = "APP 1.0") {
  std::vector<std::uint8_t> bytes(STATUS_REPORT_LENGTH);
  writeStatusReport(bytes, "BL 1.04", mac, parseIpv4(from).value_or(Ipv4Address{}), application, 0);
  return test::datagram(from, PORT_STATUS, bytes);
}

// The code goes into the word at offset 0 and the rest of the 12 bytes stay zero.
test::Event replyFrom(std::string_view from, std::uint16_t port, std::uint16_t code) {
  std::vector<std::uint8_t> bytes(12);
  writeWord(bytes, 0, code);
  return test::datagram(from, port, bytes);
}

// Built once for each test, not for each case in a test's table: a loop over cases resets
// endpoint_ itself, while heard_ and sessions_ carry on from case to case.
class OperationsTest : public ::testing::Test {
 protected:
  // Listens to `reports`: what the work begins with.
  void hear(std::initializer_list<test::Event> reports) {
    // The time-out scripted last ends this listening, so the reports are in heard_ on return. The
    // tests rely on that when they dereference heard_.find() unchecked.
    endpoint_.script(reports);
    endpoint_.script(timeOut());
    listenForReports(endpoint_, std::chrono::seconds(10), heard_, {});
  }
  // The null pointer stands where the load-proof test passes its ReportWatch: work made here runs
  // without one.
  SiteWork work() { return SiteWork{endpoint_, heard_, nullptr, std::chrono::seconds(1), 1000}; }

  test::ScriptedEndpoint endpoint_;
  Sightings heard_{{{test::kScriptedInterface, "eth0", {0x0A4D0001}, {24}}}};
  SessionGenerator sessions_{7};
  std::vector<std::uint8_t> image_ = std::vector<std::uint8_t>(1500, 'x');  // two blocks
};

// One upload, from the script behind its selection to the outcome. attempts counts the first try
// too, so one retry used gives 2; block 0 means that the case does not check the block.
struct LoadCase {
  const char* name;
  std::vector<test::Event> afterSelection;
  int retries;
  std::optional<std::string> expectVersion;
  End end;
  int attempts;
  std::size_t block;  // the block named by a block's end
};

// Each case ends in a different way or after a different number of attempts. Only a block left
// without a reply uses up retries; refused and unknown codes end the load at once, though those
// cases allow two retries.
TEST_F(OperationsTest, LoadRetriesOnlyASilenceAndChecksTheReportAfterIt) {
  // A send comes before each reply, so the reply answers that block and cannot be read ahead of
  // it.
  const auto block = [](std::uint16_t code) {
    return std::vector<test::Event>{afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, code)};
  };
  const auto join = [](std::initializer_list<std::vector<test::Event>> parts) {
    std::vector<test::Event> all;
    for (const auto& part : parts) {
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  };
  // A block that is sent and gets no reply: the one failure that may be retried.
  const std::vector<test::Event> silence{afterSend(), timeOut()};
  const std::vector<test::Event> ownReport{reportFrom("10.77.0.10", kMacA)};
  // Block 1 is answered 8000 and the last block 8001; 8000 for both leaves the load unconfirmed.
  // In "retried", block 2 meets silence and the second attempt begins again at block 1, so it
  // needs 8000 and 8001 once more and ends with 2 attempts. With the retry used up by a second
  // silence, the end names block 2.
  const std::vector<LoadCase> cases{
      {"done", join({block(8000), block(8001), ownReport}), 0, std::nullopt, End::kSucceeded, 1, 0},
      {"retried", join({block(8000), silence, block(8000), block(8001), ownReport}), 1,
       std::nullopt, End::kSucceeded, 2, 0},
      {"retries used up", join({block(8000), silence, block(8000), silence}), 1, std::nullopt,
       End::kBlockNoReply, 2, 2},
      {"a refusal is not retried", join({block(8000), block(8003)}), 2, std::nullopt,
       End::kBlockRefused, 1, 2},
      {"unknown code", join({block(8010)}), 2, std::nullopt, End::kBlockUnknown, 1, 1},
      {"not confirmed", join({block(8000), block(8000)}), 0, std::nullopt, End::kNotConfirmed, 1,
       0},
      {"no own report", join({block(8000), block(8001), {timeOut()}}), 0, std::nullopt,
       End::kNoOwnReport, 1, 0},
      {"another MAC at its address",
       join({block(8000), block(8001), {reportFrom("10.77.0.10", kMacB)}}), 0, std::nullopt,
       End::kHeldByOther, 1, 0},
      {"the version expected", join({block(8000), block(8001), ownReport}), 0, "APP 1.0",
       End::kSucceeded, 1, 0},
      {"another version", join({block(8000), block(8001), ownReport}), 0, "APP 2.0",
       End::kWrongVersion, 1, 0},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the script starts afresh. A is heard again from the same address, so its sighting does
    // not become ambiguous between cases.
    endpoint_.reset();
    hear({reportFrom("10.77.0.10", kMacA)});
    endpoint_.script(afterSend());  // the selection
    for (const test::Event& event : c.afterSelection) {
      endpoint_.script(event);
    }
    SiteWork site = work();
    LoadOptions options;
    options.retries = c.retries;
    options.expectVersion = c.expectVersion;
    const OperationOutcome outcome =
        loadTarget(site, *heard_.find(kMacA), image_, options, sessions_, {});
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.attempts, c.attempts);
    if (c.block != 0) {
      EXPECT_EQ(outcome.block, c.block);
    }
    if (c.end == End::kHeldByOther) {
      EXPECT_EQ(outcome.holder, kMacB);
    }
    // A wrong version must still be told as it was heard: the last case expects APP 2.0, and the
    // outcome names APP 1.0.
    if (c.end == End::kSucceeded || c.end == End::kWrongVersion) {
      EXPECT_EQ(outcome.applicationAfter, "APP 1.0");
    }
    // Nothing left over means that the work read as far as the script goes; an end reached too
    // early would leave events here.
    EXPECT_EQ(endpoint_.unused(), "");
  }
}

// Three retries are allowed so that a stop wrongly treated as a silence would show as a further
// attempt.
TEST_F(OperationsTest, AStopBetweenBlocksEndsTheUploadAndIsNotRetried) {
  hear({reportFrom("10.77.0.10", kMacA)});
  // The selection, the first block and its reply: no second block is scripted, though the image
  // has two.
  endpoint_.script({afterSend(), afterSend(), replyFrom("10.77.0.10", PORT_LOAD_BLOCK, 8000)});
  SiteWork site = work();
  LoadOptions options;
  options.retries = 3;
  UploadEvents events;
  std::size_t answered = 0;
  events.blockAnswered = [&](std::size_t blocks, UploadEvents::Clock::time_point) {
    answered = blocks;
    return true;
  };
  // True from the start, yet the first block is still sent and its answer counted; the stop takes
  // effect before the second, so answered ends at 1.
  events.stopping = [] { return true; };
  const OperationOutcome outcome =
      loadTarget(site, *heard_.find(kMacA), image_, options, sessions_, events);
  EXPECT_EQ(outcome.end, End::kStopped);
  EXPECT_EQ(outcome.attempts, 1);
  EXPECT_EQ(answered, 1U);
  EXPECT_EQ(endpoint_.unused(), "");
}

// A load's proof is listened for while the next target uploads: what the
// watch took during that upload settles it without a wait, and only what
// is still missing is waited for, never past the window from its upload's
// end. The scripted endpoint fails any receive that was not scripted.
TEST_F(OperationsTest, AProofHeardDuringTheNextUploadSettlesTheLoadBeforeIt) {
  // Not among the receivers heard before the uploads, so its report from A's address can only be
  // that of another holder.
  constexpr MacAddress kMacC{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0c};
  // An empty afterNext means that confirmLoad must settle the proof without receiving anything.
  // Where no holder is expected, the field keeps its default value.
  struct Case {
    const char* name;
    std::vector<test::Event> duringNext;  // come while B takes its first block
    std::chrono::milliseconds window;
    std::vector<test::Event> afterNext;  // what the wait for A's proof then meets
    End end;
    std::optional<std::string> applicationAfter;
    MacAddress holder;
  };
  // The window of 0 ms is over as soon as A's upload ends. A's report then comes too late, and
  // although it is read during B's upload it must not count: the end is kNoOwnReport. With one
  // second, the same report gives kSucceeded.
  const std::vector<Case> cases{
      {"its report during the next upload",
       {reportFrom("10.77.0.10", kMacA, "APP 2.0")},
       std::chrono::seconds(1),
       {},
       End::kSucceeded,
       "APP 2.0",
       {}},
      {"its report after the next upload",
       {},
       std::chrono::seconds(1),
       {reportFrom("10.77.0.10", kMacA, "APP 2.0")},
       End::kSucceeded,
       "APP 2.0",
       {}},
      {"no report in its window",
       {},
       std::chrono::seconds(1),
       {timeOut()},
       End::kNoOwnReport,
       std::nullopt,
       {}},
      {"its report after its window ended",
       {reportFrom("10.77.0.10", kMacA, "APP 2.0")},
       std::chrono::milliseconds(0),
       {},
       End::kNoOwnReport,
       std::nullopt,
       {}},
      {"another MAC at its address during the next upload",
       {reportFrom("10.77.0.10", kMacC)},
       std::chrono::seconds(1),
       {},
       End::kHeldByOther,
       std::nullopt,
       kMacC},
  };
  // The whole upload of the two-block image: the selection, then a send and a reply for each
  // block.
  const auto twoBlocks = [this](std::string_view from) {
    endpoint_.script({afterSend(), afterSend(), replyFrom(from, PORT_LOAD_BLOCK, 8000), afterSend(),
                      replyFrom(from, PORT_LOAD_BLOCK, 8001)});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endpoint_.reset();
    hear({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB)});
    // The watch is new for each case and hear() reads from endpoint_ directly, not through
    // watching. A's report from before its upload therefore never reaches the watch and cannot
    // pass for the proof.
    ReportWatch watch;
    WatchingEndpoint watching(endpoint_, watch);
    SiteWork site{watching, heard_, &watch, c.window, 1000};
    LoadOptions options;

    twoBlocks("10.77.0.10");
    LoadUpload first = uploadToTarget(site, *heard_.find(kMacA), image_, options, sessions_, {});
    // Asserted rather than expected, because confirmLoad below dereferences the proof.
    ASSERT_TRUE(first.proof.has_value());

    // B's selection and first block, with what comes before its reply.
    endpoint_.script({afterSend(), afterSend()});
    // These come between B's first block and its reply, so B's upload has to pass over them and
    // still find its own answer.
    for (const test::Event& event : c.duringNext) {
      endpoint_.script(event);
    }
    endpoint_.script({replyFrom("10.77.0.11", PORT_LOAD_BLOCK, 8000), afterSend(),
                      replyFrom("10.77.0.11", PORT_LOAD_BLOCK, 8001)});
    const LoadUpload second =
        uploadToTarget(site, *heard_.find(kMacB), image_, options, sessions_, {});
    EXPECT_TRUE(second.proof.has_value());

    for (const test::Event& event : c.afterNext) {
      endpoint_.script(event);
    }
    // The outcome is moved from, so first.outcome is not to be read after this; the proof is a
    // separate member and is only dereferenced.
    const OperationOutcome outcome =
        confirmLoad(site, std::move(first.outcome), *first.proof, options);
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.applicationAfter, c.applicationAfter);
    EXPECT_EQ(outcome.holder, c.holder);
    // The code of A's last block must outlast the confirming, whichever way the proof ends.
    EXPECT_EQ(outcome.code, 8001);
    EXPECT_EQ(endpoint_.unused(), "");
  }
}

TEST_F(OperationsTest, AfterASetIpEveryOtherReceiverThatMovedIsNamed) {
  struct Case {
    const char* name;
    std::vector<test::Event> heardAfter;
    End end;
    std::vector<MacAddress> othersMoved;
  };
  const std::vector<Case> cases{
      // B's second report from its old address shows that it stayed.
      {"only the target",
       {reportFrom("10.77.0.20", kMacA), reportFrom("10.77.0.11", kMacB),
        reportFrom("10.77.0.11", kMacB)},
       End::kSucceeded,
       {}},
      // B's report from its old address was on its way before it moved.
      {"another at the new address after a report from the old one",
       {reportFrom("10.77.0.20", kMacA), reportFrom("10.77.0.11", kMacB),
        reportFrom("10.77.0.20", kMacB)},
       End::kOthersMoved,
       {kMacB}},
      {"another at the new address",
       {reportFrom("10.77.0.20", kMacA), reportFrom("10.77.0.20", kMacB)},
       End::kOthersMoved,
       {kMacB}},
      {"another elsewhere",
       {reportFrom("10.77.0.20", kMacA), reportFrom("10.77.0.30", kMacB)},
       End::kOthersMoved,
       {kMacB}},
      {"the target not heard there",
       {reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB), timeOut()},
       End::kNotHeardAtAddress,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endpoint_.reset();
    hear({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB)});
    // Two sends go out before the one reply, which still comes from A's old address; code 0 lets
    // the work go on to listening.
    endpoint_.script({afterSend(), afterSend(), replyFrom("10.77.0.10", PORT_SET_IP, 0)});
    for (const test::Event& event : c.heardAfter) {
      endpoint_.script(event);
    }
    SiteWork site = work();
    const OperationOutcome outcome = ipTarget(site, *heard_.find(kMacA), {10, 77, 0, 20});
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.othersMoved, c.othersMoved);
    EXPECT_EQ(outcome.addressBefore, (Ipv4Address{10, 77, 0, 10}));
    EXPECT_EQ(endpoint_.unused(), "");
  }
}

}  // namespace
}  // namespace ktu

// The campaign alone, with no command line and no rendering: a front end
// of the test's own collects its events as short lines, and each campaign
// is judged by the lines it must tell, in order. One after another on the
// scripted endpoint; at once on the answering endpoint, which threads can
// share, with the receivers played by the test.
#include "site/campaign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "answering-endpoint.h"
#include "receiver/protocol.h"
#include "scripted-endpoint.h"
#include "site/report-watch.h"

namespace ktu {
namespace {

using test::afterSend;
using test::datagram;
using namespace std::chrono_literals;

constexpr MacAddress kMacA{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0a};
constexpr MacAddress kMacB{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0b};
constexpr MacAddress kMacC{0x00, 0x0a, 0xb5, 0x00, 0x00, 0x0c};
constexpr std::uint32_t kPcAddress = 0x0A4D0001;  // 10.77.0.1/24

// A, B, C: the receivers by their MAC's last byte.
std::string nameOf(const MacAddress& mac) {
  // The last byte's distance from 0x0a is added to 'A', so 0x0c gives "C". Another MAC used in
  // these tests needs a last byte that continues the row, or the lines become unreadable.
  return std::string(1, static_cast<char>('A' + (mac[5] - 0x0a)));
}

std::vector<std::uint8_t> report(const MacAddress& mac, const Ipv4Address& ip,
                                 std::string_view application) {
  std::vector<std::uint8_t> bytes(STATUS_REPORT_LENGTH);
  writeStatusReport(bytes, "BL 1.04", mac, ip, application, 0);
  return bytes;
}

// The report names the same address in its body as the datagram has for its sender, so a receiver
// that moves is played by changing `from` alone. `from` must be a valid IPv4 address, since
// value() throws on an empty optional.
test::Event reportFrom(std::string_view from, const MacAddress& mac,
                       std::string_view application = "APP 1.0") {
  return datagram(from, PORT_STATUS, report(mac, parseIpv4(from).value(), application),
                  test::kScriptedInterface, kPcAddress);
}

test::Event replyFrom(std::string_view from, std::uint16_t code) {
  std::vector<std::uint8_t> bytes(12);
  // The reply code is the first word; the rest of the 12 bytes stays zero.
  writeWord(bytes, 0, code);
  return datagram(from, PORT_LOAD_BLOCK, bytes, test::kScriptedInterface, kPcAddress);
}

std::string endWord(TargetEnd end) {
  switch (end) {
    case TargetEnd::kSucceeded:
      return "ok";
    case TargetEnd::kFailed:
      return "failed";
    case TargetEnd::kNotHeard:
      return "not heard";
    case TargetEnd::kRefused:
      return "refused";
    case TargetEnd::kUnreachable:
      return "unreachable";
  }
  return "?";
}

// The second front end: every event as one short line.
class Collector final : public CampaignEvents {
 public:
  // Set after construction, because the campaign takes the collector in its own constructor and
  // neither can be given to the other first. While it is null no stop is asked for.
  Campaign* campaign = nullptr;
  // The campaign is stopped once this many blocks of a target are answered.
  std::size_t stopAfterBlocks = 0;
  bool answer = true;  // to confirm

  // Returns a copy made under the lock, so the caller can go through it while other threads go on
  // adding lines.
  [[nodiscard]] std::vector<std::string> lines() const {
    const std::scoped_lock lock(mutex_);
    return lines_;
  }
  // Only the lines that start with `word`.
  [[nodiscard]] std::vector<std::string> linesOf(std::string_view word) const {
    std::vector<std::string> chosen;
    // lines() takes the lock itself. This method must not hold it around the call, as a std::mutex
    // can't be locked twice by the same thread.
    for (const std::string& line : lines()) {
      if (line.starts_with(word)) {
        chosen.push_back(line);
      }
    }
    return chosen;
  }
  [[nodiscard]] std::vector<TargetEnding> ends() const {
    const std::scoped_lock lock(mutex_);
    return ends_;
  }

  void receiverHeard(const Sighting& sighting, SightingChange change,
                     const Ipv4Address& /*source*/) override {
    add("heard " + nameOf(sighting.record.mac) +
        (change == SightingChange::kFirstHeard ? "" : " again"));
  }
  // A "-" after the letter marks a target that the plan doesn't mean to change. A target skipped
  // later for its version still stands here without one, as the case with "plan B A" shows.
  void planned(const CampaignPlan& plan) override {
    std::string line = "plan";
    for (const PlannedTarget& target : plan.targets) {
      line += " " + nameOf(target.target.mac) + (target.changing ? "" : "-");
    }
    add(line);
  }
  bool confirm(const CampaignPlan& /*plan*/) override {
    // The lists CampaignTest compares with have no "confirm" in them, so a campaign there that
    // stops to ask fails its case.
    add("confirm");
    return answer;
  }
  Begin targetBegun(const CampaignTarget& target) override {
    add("begun " + nameOf(target.mac));
    return Begin::kGo;
  }
  void targetProgress(const TargetProgress& progress) override {
    const std::string name = nameOf(progress.mac);
    switch (progress.kind) {
      case TargetProgress::Kind::kAttemptStarted:
        add("upload " + name + " to " + dottedDecimal(progress.address));
        break;
      case TargetProgress::Kind::kBlockAnswered:
        add("block " + name + " " + std::to_string(progress.blocksAnswered) + "/" +
            std::to_string(progress.blocksTotal));
        // The stop is asked for from inside the event, between two blocks. The line for the block
        // is already added and the lock released by then, so a stop that told further events at
        // once could still add them.
        if (progress.blocksAnswered == stopAfterBlocks && campaign != nullptr) {
          campaign->stop();
        }
        break;
      case TargetProgress::Kind::kAttemptEnded:
        add("uploaded " + name + (progress.again ? ", again" : ""));
        break;
    }
  }
  Carry targetEnded(const TargetEnding& ending) override {
    std::string line = "ended " + nameOf(ending.target.mac) + " " + endWord(ending.end);
    if (ending.unworked == Unworked::kCurrent) {
      line += " current";
    }
    if (ending.partialImage) {
      line += " partial";
    }
    if (ending.retriedAlone) {
      line += " alone";
    }
    {
      // The lock ends with this inner block because add() takes the same mutex; holding it across
      // that call would lock it twice.
      const std::scoped_lock lock(mutex_);
      ends_.push_back(ending);
    }
    add(line);
    return Carry::kOn;
  }
  void warning(const CampaignWarning& warning) override {
    using Kind = CampaignWarning::Kind;
    // The kinds that no case expects all become the one word "warning". Where the whole list of
    // lines is compared, such a line makes the case fail instead of passing unseen.
    switch (warning.kind) {
      case Kind::kWorkedAtNewAddress:
        add("moved " + nameOf(warning.mac) + " to " + dottedDecimal(warning.now));
        break;
      case Kind::kRetryingAlone:
        add("retry " + nameOf(warning.mac) + " alone");
        break;
      case Kind::kListeningStopped:
      case Kind::kNotProbed:
      case Kind::kNeighbourKept:
      case Kind::kPortNotShared:
        add("warning");
        break;
    }
  }
  void campaignEnded(const CampaignEnding& ending) override {
    // One line tells the whole ending, the partly loaded targets before those never begun:
    // "stopped, partial A, not begun B".
    std::string line = ending.stopped ? "stopped" : "done";
    for (const MacAddress& mac : ending.partial) {
      line += ", partial " + nameOf(mac);
    }
    for (const CampaignTarget& target : ending.notBegun) {
      line += ", not begun " + nameOf(target.mac);
    }
    add(line);
  }

 private:
  // Every event comes through here, and with uploads at once they may come from several threads.
  // The lock keeps each line whole and gives the lines one order to be judged by.
  void add(std::string line) {
    const std::scoped_lock lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<TargetEnding> ends_;
};

std::vector<HostInterface> lan() {
  return {{test::kScriptedInterface, "eth0", {kPcAddress}, {24}}};
}

// Two blocks: 1024 and 476 bytes.
const std::vector<std::uint8_t> kImage(1500, 0x5a);

struct OneAfterAnother {
  const char* name;
  std::vector<MacAddress> macs;
  std::string versionOfB;  // as B reports while listening
  // What happens after the listening; the test itself puts the reports of the listening in front.
  std::vector<test::Event> script;
  std::size_t stopAfterBlocks;  // 0: no stop
  // The complete list, compared as a whole: a line too many or out of order fails the case.
  std::vector<std::string> lines;
};

class CampaignTest : public ::testing::TestWithParam<OneAfterAnother> {};

// Plays one case on a single thread, with every datagram and every wait for a send given
// beforehand. The endpoint is wrapped in one that shares its reports with the ReportWatch, so the
// campaign can notice a receiver's report while it is busy uploading to another.
TEST_P(CampaignTest, TellsEachStepInOrder) {
  const OneAfterAnother& c = GetParam();
  test::ScriptedEndpoint scripted;
  // Each target reports twice, in the order heardBoth lists. A is still on the old version in
  // every case; only B's version differs.
  scripted.script({reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB, c.versionOfB),
                   reportFrom("10.77.0.10", kMacA), reportFrom("10.77.0.11", kMacB, c.versionOfB)});
  for (const test::Event& event : c.script) {
    scripted.script(event);
  }
  ReportWatch reports;
  WatchingEndpoint watching(scripted, reports);
  // Nothing after this makes sense on an endpoint that didn't open, so the test ends here on a
  // failure. The watch and both endpoints are declared before the campaign that uses them and so
  // outlive it.
  ASSERT_EQ(watching.open(TOOL_PORT, 1000), 0);
  CampaignOptions options;
  options.command = Command::kLoad;
  options.macs = c.macs;
  // This version plays two parts: a report of it after the upload is the proof that lets a target
  // end well, and with skipCurrent a target that reports it before its turn ends without being
  // sent anything.
  options.expectVersion = "APP 2.0";
  options.skipCurrent = true;
  options.image = kImage;
  Collector collector;
  collector.stopAfterBlocks = c.stopAfterBlocks;
  Campaign campaign(options, CampaignSite{watching, watching, reports, lan(), {}, {}, {}, {}},
                    collector);
  collector.campaign = &campaign;
  const CampaignResult result = campaign.run();
  EXPECT_EQ(collector.lines(), c.lines);
  // An event left over means that the campaign sent less or ended earlier than the script
  // foresees, even if its lines happen to match.
  EXPECT_EQ(scripted.unused(), "") << "scripted but never used";
  // The targets count as named, worked or not, while the ends count only those that ended. In the
  // case of the stop these are 2 and 1, as B was never begun.
  EXPECT_EQ(result.targets, c.macs.size());
  EXPECT_EQ(result.ends.size(), collector.ends().size());
}

// The listening every case begins with: until each target is heard twice.
std::vector<std::string> heardBoth(std::vector<std::string> then) {
  // The reports alternate, so both first sightings come before either second one. Changing the
  // order of the reports in the test means changing this list with it.
  std::vector<std::string> lines{"heard A", "heard B", "heard A again", "heard B again"};
  lines.insert(lines.end(), then.begin(), then.end());
  return lines;
}

// A's upload: its selection, its two blocks and their replies.
std::vector<test::Event> uploadTo(std::string_view address) {
  // Three sends are awaited: the selection, the first block and the second. 8000 accepts the first
  // block and 8001 confirms the last, so the address may be any receiver's as long as the image
  // has two blocks.
  return {afterSend(), afterSend(), replyFrom(address, 8000), afterSend(),
          replyFrom(address, 8001)};
}

std::vector<test::Event> joined(std::initializer_list<std::vector<test::Event>> parts) {
  std::vector<test::Event> events;
  for (const auto& part : parts) {
    events.insert(events.end(), part.begin(), part.end());
  }
  return events;
}

// "uploaded" says only that the transfer is over; "ended ... ok" waits for a report of the new
// version, so the next upload may come in between. In the case with the stop one block of two is
// answered, which leaves A partly loaded and therefore failed. In the last case the script has no
// sends for B at all. The case names become test names, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Campaigns, CampaignTest,
    ::testing::Values(
        // A's proof is queued when B's turn comes, so that it is settled
        // after B's upload, and B's at the end.
        OneAfterAnother{"OneAfterAnotherWithAProofThatComesLate",
                        {kMacA, kMacB},
                        "APP 1.0",
                        joined({uploadTo("10.77.0.10"),
                                {reportFrom("10.77.0.10", kMacA, "APP 2.0")},
                                uploadTo("10.77.0.11"),
                                {reportFrom("10.77.0.11", kMacB, "APP 2.0")}}),
                        0,
                        heardBoth({"plan A B", "begun A", "upload A to 10.77.0.10", "block A 1/2",
                                   "block A 2/2", "uploaded A", "begun B", "upload B to 10.77.0.11",
                                   "block B 1/2", "block B 2/2", "uploaded B", "ended A ok",
                                   "ended B ok", "done"})},
        // B reports the version expected already: it ends at once, before A
        // begins.
        OneAfterAnother{
            "SkipCurrentSendsNothingToATargetThatHasTheVersion",
            {kMacB, kMacA},
            "APP 2.0",
            joined({uploadTo("10.77.0.10"), {reportFrom("10.77.0.10", kMacA, "APP 2.0")}}),
            0,
            heardBoth({"plan B A", "ended B ok current", "begun A", "upload A to 10.77.0.10",
                       "block A 1/2", "block A 2/2", "uploaded A", "ended A ok", "done"})},
        OneAfterAnother{
            "AStopBetweenBlocksEndsThatTargetAndBeginsNoOther",
            {kMacA, kMacB},
            "APP 1.0",
            {afterSend(), afterSend(), replyFrom("10.77.0.10", 8000)},
            1,
            heardBoth({"plan A B", "begun A", "upload A to 10.77.0.10", "block A 1/2", "uploaded A",
                       "ended A failed partial", "stopped, partial A, not begun B"})},
        // B moves to .12 while A is loaded: it is worked there.
        OneAfterAnother{
            "ATargetThatMovedIsWorkedWhereItReportsFrom",
            {kMacA, kMacB},
            "APP 1.0",
            joined({{afterSend(), afterSend(), reportFrom("10.77.0.12", kMacB),
                     replyFrom("10.77.0.10", 8000), afterSend(), replyFrom("10.77.0.10", 8001),
                     reportFrom("10.77.0.10", kMacA, "APP 2.0")},
                    uploadTo("10.77.0.12"),
                    {reportFrom("10.77.0.12", kMacB, "APP 2.0")}}),
            0,
            heardBoth({"plan A B", "begun A", "upload A to 10.77.0.10", "block A 1/2",
                       "block A 2/2", "uploaded A", "begun B", "moved B to 10.77.0.12",
                       "upload B to 10.77.0.12", "block B 1/2", "block B 2/2", "uploaded B",
                       "ended A ok", "ended B ok", "done"})},
        // C reports from B's address during A's upload: B is refused at
        // its turn, and nothing goes to it.
        OneAfterAnother{"ATargetRefusedAtItsTurnIsSentNothing",
                        {kMacA, kMacB},
                        "APP 1.0",
                        {afterSend(), afterSend(), reportFrom("10.77.0.11", kMacC),
                         replyFrom("10.77.0.10", 8000), afterSend(), replyFrom("10.77.0.10", 8001),
                         reportFrom("10.77.0.10", kMacA, "APP 2.0")},
                        0,
                        heardBoth({"plan A B", "begun A", "upload A to 10.77.0.10", "block A 1/2",
                                   "block A 2/2", "uploaded A", "begun B", "ended A ok",
                                   "ended B refused", "done"})}),
    [](const ::testing::TestParamInfo<OneAfterAnother>& param) { return param.param.name; });

// The receivers of the uploads at once: each reports every 50 ms from a
// thread of the test's own, and answers each block a little later, so
// that the uploads overlap. `silentFirst` leaves every block of its first
// session unanswered.
class AtOnceTest : public ::testing::Test {
 protected:
  // What the test knows of one receiver. The version moves to the new one with the last block, and
  // the sessions get an entry for each block, so one upload of three blocks leaves the same number
  // three times.
  struct Played {
    MacAddress mac{};
    std::string address;
    std::string version = "APP 1.0";
    bool silentFirst = false;
    std::vector<std::uint16_t> sessions;  // of the blocks it took, in order
  };

  void SetUp() override {
    for (const MacAddress& mac : {kMacA, kMacB, kMacC}) {
      Played receiver;
      receiver.mac = mac;
      receiver.address = "10.77.0." + std::to_string(mac[5]);
      receivers_.push_back(receiver);
    }
    // The receivers and the answers are set up before the thread starts, so its first report
    // already finds all three.
    endpoint_.answerWith([this](const test::Sent& sent) { answer(sent); });
    reporter_ = std::thread([this] {
      while (!stopReports_) {
        {
          // The lock covers one round of reports, since answer() can change a version from another
          // thread. It is released before the sleep, or each block would wait up to 50 ms for its
          // answer.
          const std::scoped_lock lock(mutex_);
          for (const Played& receiver : receivers_) {
            endpoint_.arrive(
                receiver.address, PORT_STATUS,
                report(receiver.mac, parseIpv4(receiver.address).value(), receiver.version));
          }
        }
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  void TearDown() override {
    // The flag must be set before the join, which would otherwise wait for good. The join must
    // come before the fixture is destroyed: the thread uses its members, and destroying a
    // std::thread that is still joinable ends the program.
    stopReports_ = true;
    reporter_.join();
  }

  void answer(const test::Sent& sent) {
    // Only blocks sent to one receiver are played; broadcasts and messages to other ports get no
    // answer and leave no trace in the records.
    if (sent.broadcast || sent.port != PORT_LOAD_BLOCK) {
      return;
    }
    const std::scoped_lock lock(mutex_);
    // Recorded before any decision about answering, so the order also holds the blocks that are
    // left unanswered.
    order_.push_back(sent.address);
    for (Played& receiver : receivers_) {
      if (receiver.address != sent.address) {
        continue;
      }
      const std::uint16_t session = readBlockHeader(sent.bytes, sent.bytes.size()).loadSession;
      // A block belongs to the first session if none came before or if it carries the number of
      // the first one received. A later upload under a new number is therefore answered even by a
      // silent receiver.
      const bool first = receiver.sessions.empty() || receiver.sessions.front() == session;
      receiver.sessions.push_back(session);
      if (receiver.silentFirst && first) {
        return;
      }
      // A block shorter than a full one is taken for the last. That works only because the image
      // isn't a multiple of BLOCK_SIZE; with an exact multiple no block would be confirmed with
      // 8001.
      const bool last = sent.bytes.size() < BLOCK_HEADER_LENGTH + BLOCK_SIZE;
      if (last) {
        receiver.version = "APP 2.0";
      }
      std::vector<std::uint8_t> reply(12);
      writeWord(reply, 0, last ? 8001 : 8000);
      endpoint_.arrive(receiver.address, PORT_LOAD_BLOCK, reply, 2ms);
    }
  }

  CampaignResult run(Collector& collector) {
    ReportWatch reports;
    WatchingEndpoint watching(endpoint_, reports);
    // An ASSERT can't be used here, as it returns without a value and this method has to return a
    // result.
    EXPECT_EQ(watching.open(TOOL_PORT, 200), 0);
    CampaignOptions options;
    options.command = Command::kLoad;
    // No MAC is named: the targets are whatever receivers the listening finds. Its 500 ms leave
    // room for about ten rounds of the reports sent every 50 ms.
    options.all = true;
    options.listenWindow = 500ms;
    // Far longer than the 2 ms an answer takes, so in these tests a time-out points to a receiver
    // that is silent on purpose.
    options.timeoutMs = 200;
    // One place for each of the three receivers, so none has to wait for another to end.
    options.atOnce = 3;
    options.image = image_;
    Campaign campaign(
        options, CampaignSite{watching, watching, reports, lan(), {}, {}, {}, [] { return 7U; }},
        collector);
    collector.campaign = &campaign;
    return campaign.run();
  }

  // Three blocks, the last one 300 bytes short, which is how answer() knows it.
  std::vector<std::uint8_t> image_ = std::vector<std::uint8_t>(3 * BLOCK_SIZE - 300, 0x3c);
  std::mutex mutex_;  // the receivers and the order
  std::vector<Played> receivers_;
  std::vector<std::string> order_;  // the address of every block, in the order sent
  test::AnsweringEndpoint endpoint_;
  std::atomic<bool> stopReports_ = false;
  std::thread reporter_;
};

TEST_F(AtOnceTest, EveryPlaceIsTakenBeforeAnyEndAndEachTargetHasASessionOfItsOwn) {
  Collector collector;
  const CampaignResult result = run(collector);
  const std::vector<std::string> lines = collector.lines();
  const auto firstEnd = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("ended");
  });
  // All three must have begun before the first one ends. Had the uploads run one after another,
  // just one "begun" would stand before that end.
  EXPECT_EQ(std::count_if(lines.begin(), firstEnd,
                          [](const std::string& line) { return line.starts_with("begun"); }),
            3)
      << ::testing::PrintToString(lines);
  const std::vector<std::string> ends = collector.linesOf("ended");
  const std::multiset<std::string> ended(ends.begin(), ends.end());
  // Which upload ends first is a matter of timing, so the order is left open. A multiset still
  // shows a target that ended twice, where a set would hide it.
  EXPECT_EQ(ended, (std::multiset<std::string>{"ended A ok", "ended B ok", "ended C ok"}));
  EXPECT_EQ(lines.back(), "done");
  std::set<std::uint16_t> sessions;
  // The reporting thread runs until TearDown, so the receivers are still shared at this point.
  const std::scoped_lock lock(mutex_);
  for (const Played& receiver : receivers_) {
    EXPECT_EQ(receiver.sessions.size(), 3U) << receiver.address;
    sessions.insert(receiver.sessions.begin(), receiver.sessions.end());
  }
  // With one session for each receiver the nine blocks come down to three numbers; if two
  // receivers shared one, only two would be left.
  EXPECT_EQ(sessions.size(), 3U);
  EXPECT_EQ(result.ends.size(), 3U);
}

// The rule of the fallback, whatever the timing: a target whose blocks
// went unanswered while others uploaded is loaded again alone, once the
// others have ended, and its end says so.
TEST_F(AtOnceTest, ATargetWhoseBlocksWentUnansweredIsLoadedAgainAloneAfterTheOthers) {
  {
    // Held only for this change: keeping it during run() would block both the reports and the
    // answers, which need the same mutex.
    const std::scoped_lock lock(mutex_);
    receivers_[2].silentFirst = true;  // C
  }
  Collector collector;
  const CampaignResult result = run(collector);
  const std::vector<std::string> lines = collector.lines();
  const auto retry = std::find(lines.begin(), lines.end(), "retry C alone");
  ASSERT_NE(retry, lines.end()) << ::testing::PrintToString(lines);
  const std::vector<std::string> ends = collector.linesOf("ended");
  ASSERT_EQ(ends.size(), 3U);
  // A and B may end in either order, but both must come before C, whose end is checked as the last
  // line.
  EXPECT_EQ(std::multiset<std::string>(ends.begin(), ends.begin() + 2),
            (std::multiset<std::string>{"ended A ok", "ended B ok"}));
  EXPECT_EQ(ends.back(), "ended C ok alone");
  // Copied and not bound as a reference into the vector, because ends() returns a temporary that
  // is gone after this statement.
  const TargetEnding alone = collector.ends().back();
  ASSERT_TRUE(alone.outcome);
  // The attempt made beside the others is counted apart from the one made alone: one of each, so C
  // was loaded again just once.
  EXPECT_EQ(alone.attemptsAtOnce, 1);
  EXPECT_EQ(alone.outcome->attempts, 1);
  const std::scoped_lock lock(mutex_);
  // C's second session began after the last block to A and to B.
  const auto lastOfOthers =
      std::find_if(order_.rbegin(), order_.rend(), [](const std::string& address) {
        // Searching backwards finds the last block to A or B, and base() turns that into the
        // position right after it. In an order that ends .10, .11, .12, .12, .12 the count starts
        // at the first of the three .12.
        return address != "10.77.0.12";
      }).base();
  const auto cBlocks = std::count(lastOfOthers, order_.end(), "10.77.0.12");
  // Exactly the image's three blocks: fewer would mean that the second upload began before the
  // others were through, more that blocks were sent again.
  EXPECT_EQ(cBlocks, 3) << "C's upload alone follows the others' last blocks";
  EXPECT_EQ(result.ends.size(), 3U);
}

}  // namespace
}  // namespace ktu

/*
 * Runs one campaign at a time on its own thread and turns its callbacks into events, counts and
 * log records. A start request is checked, logged and given a thread, which borrows the endpoint
 * from the listening, works the campaign and gives the endpoint back. That thread and the owner
 * share the run object, so its counts can still be read after the end. Stopping only sets a flag
 * that the campaign polls; finishing also joins the thread. The owner's mutex may be held while
 * taking a run's, never the other way round.
 */
#include "page/page-campaigns.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <optional>
#include <variant>

#include "page/campaign-request.h"
#include "records/address-texts.h"
#include "records/json-lines.h"
#include "records/target-records.h"
#include "site/addresses.h"
#include "site/campaign.h"
#include "site/reply-deadline.h"
#include "site/report-watch.h"

namespace ktu::page {

using Json = nlohmann::ordered_json;

namespace {

// Keeps the object on one line, which the log needs since each record there ends with a newline.
// Invalid UTF-8 is replaced instead of making the library throw.
std::string dump(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ApiAnswer error(unsigned status, const std::string& text) {
  Json object;
  object["error"] = text;
  return {status, dump(object)};
}

}  // namespace

// The flag goes up before the wait, so that the listening, which takes the mutex anew for each
// slice, stops competing for it. With the lock alone, the campaign could wait through many slices.
void EndpointLoan::borrow() {
  wanted_ = true;
  mutex_.lock();
}

// The mutex must be released by the thread that locked it, so both calls belong on the campaign's
// thread.
void EndpointLoan::giveBack() {
  wanted_ = false;
  mutex_.unlock();
}

// Does not wait: it answers false while a campaign wants or holds the endpoint, and the listening
// then sleeps 50 ms and asks again.
bool EndpointLoan::listeningMay(std::unique_lock<std::mutex>& guard) {
  if (wanted_) {
    return false;
  }
  guard = std::unique_lock(mutex_, std::try_to_lock);
  return guard.owns_lock();
}

// One campaign: its options, its image, and its events as the streams get
// them.
struct PageCampaigns::Run final : CampaignEvents {
  unsigned id = 0;
  std::string client;
  CampaignOptions options;
  std::vector<std::uint8_t> image;
  std::optional<ImageRecord> imageRecord;
  ReceiverBoard* board = nullptr;
  EventHub* events = nullptr;
  CampaignLog* log = nullptr;
  std::optional<std::string> notBegun;  // why the log stopped the campaign
  std::atomic<bool> stopAsked{false};
  std::atomic<bool> ended{false};
  std::mutex mutex;  // the counts, from the threads of uploads at once too
  std::size_t targets = 0, ok = 0, failed = 0, changed = 0, retriedAlone = 0, skipped = 0;

  void receiverHeard(const Sighting& sighting, SightingChange /*change*/,
                     const Ipv4Address& /*source*/) override {
    events->publish("receiver", board->take(sighting, ReceiverBoard::Clock::now()));
  }
  void planned(const CampaignPlan& plan) override {
    Json object;
    object["type"] = "plan";
    object["id"] = id;
    object["operation"] = std::string(commandWord(plan.command));
    Json macs = Json::array();
    for (const PlannedTarget& target : plan.targets) {
      macs.push_back(hyphenatedHex(target.target.mac));
    }
    object["macs"] = macs;
    {
      const std::lock_guard lock(mutex);
      targets = plan.targets.size();
    }
    events->publish("plan", dump(object));
  }
  // The request said "confirm": true, after the page showed the plan.
  bool confirm(const CampaignPlan& /*plan*/) override { return true; }
  // The start on the disk before anything is sent to the target.
  Begin targetBegun(const CampaignTarget& target) override {
    if (log == nullptr) {
      return Begin::kGo;
    }
    TargetRecord record = recordOf(options.command, target.mac, target.heard);
    record.image = imageRecord;
    const std::string failure = log->targetStarted(record);
    if (failure.empty()) {
      return Begin::kGo;
    }
    notBegun = failure + "; nothing sent";
    return Begin::kRefuse;
  }
  void targetProgress(const TargetProgress& progress) override {
    Json object;
    object["type"] = "progress";
    object["mac"] = hyphenatedHex(progress.mac);
    object["address"] = dottedDecimal(progress.address);
    object["operation"] = std::string(commandWord(options.command));
    object["blocks_done"] = progress.blocksAnswered;
    object["blocks_total"] = progress.blocksTotal;
    // With 3 of 8 blocks answered the state reads "uploading 3 of 8"; once the attempt has ended
    // it reads "confirming", whatever the counts.
    object["state"] = progress.kind == TargetProgress::Kind::kAttemptEnded
                          ? "confirming"
                          : "uploading " + std::to_string(progress.blocksAnswered) + " of " +
                                std::to_string(progress.blocksTotal);
    events->publish("progress", dump(object));
  }
  Carry targetEnded(const TargetEnding& ending) override {
    TargetRecord record = recordOf(ending, RecordFacts{options, imageRecord});
    // A target whose start could not be logged gets that failure as its error and no ending in the
    // log. Targets left as current or only dry-run are not logged here either.
    if (ending.refused && ending.refused->cause == TargetRefused::Cause::kNotBegun && notBegun) {
      record.error = notBegun;
    } else if (log != nullptr && ending.unworked != Unworked::kCurrent &&
               ending.unworked != Unworked::kDryRun) {
      // What went to a receiver is on the disk before it is shown.
      if (const std::string failure = log->targetEnded(record); !failure.empty()) {
        // A failed write turns even a success into a failure, so the count and the event below
        // both show it.
        record.ok = false;
        record.error = failure;
      }
    }
    {
      const std::lock_guard lock(mutex);
      // Each target counts once as ok or failed; the other three counts overlap with these. Two
      // targets that end ok, one of them left as current, give ok 2 and skipped 1.
      ++(record.ok ? ok : failed);
      changed += record.changed ? 1 : 0;
      retriedAlone += record.retriedAlone ? 1 : 0;
      skipped += ending.unworked == Unworked::kCurrent ? 1 : 0;
    }
    events->publish("result", targetLine(record));
    return Carry::kOn;
  }
  void campaignEnded(const CampaignEnding& ending) override {
    const std::lock_guard lock(mutex);
    events->publish("summary",
                    summaryLine(ok, failed, changed,
                                options.atOnce > 1 ? std::optional(retriedAlone) : std::nullopt,
                                ending.notBegun.size(), skipped));
  }

  [[nodiscard]] std::string json() {
    const std::lock_guard lock(mutex);
    Json object;
    object["id"] = id;
    object["operation"] = std::string(commandWord(options.command));
    object["running"] = !ended.load();
    object["targets"] = targets;
    object["ok"] = ok;
    object["failed"] = failed;
    object["changed"] = changed;
    return dump(object);
  }
};

std::unique_ptr<CampaignLog> CampaignLog::open(const std::string& path, std::string& error) {
  auto records = fleet::AuditLog::open(path, error);
  return records ? std::make_unique<CampaignLog>(std::move(records)) : nullptr;
}

CampaignLog::CampaignLog(std::unique_ptr<fleet::AuditLog> records) : records_(std::move(records)) {}

std::string CampaignLog::campaignStarted(unsigned id, Command command, std::string_view client) {
  Json object;
  object["time"] = fleet::isoUtcTime(std::chrono::system_clock::now());
  object["host"] = fleet::hostName();
  object["type"] = "campaign";
  object["event"] = "campaign";
  object["id"] = id;
  object["operation"] = std::string(commandWord(command));
  object["client"] = std::string(client);
  const std::lock_guard lock(mutex_);
  return records_->append(dump(object) + "\n");
}

std::string CampaignLog::targetStarted(const TargetRecord& record) {
  const std::lock_guard lock(mutex_);
  return records_->recordStart(record, std::chrono::system_clock::now());
}

std::string CampaignLog::targetEnded(const TargetRecord& record) {
  const std::lock_guard lock(mutex_);
  return records_->record(record, std::chrono::system_clock::now());
}

PageCampaigns::PageCampaigns(Endpoint& endpoint, EndpointLoan& loan,
                             std::function<std::vector<HostInterface>()> interfaces,
                             CampaignSettings settings, ReceiverBoard& board, ImageStore& images,
                             EventHub& events, CampaignLog* log)
    : endpoint_(endpoint),
      loan_(loan),
      interfaces_(std::move(interfaces)),
      settings_(settings),
      board_(board),
      images_(images),
      events_(events),
      log_(log) {}

PageCampaigns::~PageCampaigns() {
  finish();
}

// Can be called twice: the thread is moved out under the lock, so a later call, such as the
// destructor's, finds nothing to join. The join runs without the lock, so requests for the state
// are still answered while the campaign winds down.
void PageCampaigns::finish() {
  std::thread thread;
  {
    const std::lock_guard lock(mutex_);
    if (run_) {
      run_->stopAsked = true;
    }
    thread = std::move(thread_);
  }
  if (thread.joinable()) {
    thread.join();
  }
}

bool PageCampaigns::running() const {
  const std::lock_guard lock(mutex_);
  return run_ && !run_->ended;
}

// The request, the image and the confirmation are checked without the lock; then a running
// campaign gives 409 and a failed log write 422. The 202 only says that the thread has started;
// the outcome comes through the events.
ApiAnswer PageCampaigns::start(std::string_view requestJson, std::string_view client) {
  auto read = readCampaignRequest(requestJson);
  if (auto* refused = std::get_if<ApiAnswer>(&read)) {
    return *refused;
  }
  auto& request = std::get<CampaignRequest>(read);
  auto run = std::make_shared<Run>();
  run->client = std::string(client);
  run->board = &board_;
  run->events = &events_;
  run->log = log_;
  CampaignOptions& options = run->options;
  options = std::move(request.options);
  // The window and the timeout come from serve's settings, whatever the request's options held.
  options.listenWindow = std::chrono::milliseconds(settings_.listenMs);
  options.timeoutMs = settings_.timeoutMs;
  const Command command = options.command;
  const std::string word(commandWord(command));
  if (command == Command::kLoad) {
    const auto image = images_.find(request.image);
    if (!image) {
      return error(400, "load needs an image sent to /api/images first");
    }
    run->image = image->bytes;
    run->imageRecord = ImageRecord{image->name, image->bytes.size(), image->sha256};
  }
  if (isDestructive(command) && !request.confirm) {
    return error(428,
                 word + " of " +
                     (options.all ? std::string("every receiver heard")
                                  : std::to_string(options.macs.size()) +
                                        (options.macs.size() == 1 ? " receiver" : " receivers")) +
                     " cannot be undone: send it again with \"confirm\": true");
  }
  // Held until the new thread is stored, so that of two requests at once only one passes the
  // check.
  const std::lock_guard lock(mutex_);
  if (run_ && !run_->ended) {
    return error(409, "a campaign is running: " + std::string(commandWord(run_->options.command)));
  }
  // The earlier run has ended, but its thread may still be giving the endpoint back. It must be
  // joined before thread_ is assigned, since assigning to a joinable std::thread ends the program.
  // That thread does not take this mutex, so joining under it cannot deadlock.
  if (thread_.joinable()) {
    thread_.join();
  }
  run->id = next_++;
  if (log_ != nullptr) {
    if (const std::string failure = log_->campaignStarted(run->id, command, client);
        !failure.empty()) {
      // The number is used up, but run_ still holds the earlier campaign, so current() goes on
      // showing that one.
      return error(422, failure + "; nothing sent");
    }
  }
  run_ = run;
  thread_ = std::thread([this, run] {
    loan_.borrow();
    {
      // The image is the run's own: options.image points into it.
      run->options.image = run->image;
      // The wrappers and the campaign live in this inner block, so they are gone before the
      // endpoint is given back.
      ReportWatch reports;
      WatchingEndpoint watching(endpoint_, reports);
      ReplyDeadlineEndpoint deadline(watching);
      watching.setReceiveTimeout(run->options.timeoutMs);
      CampaignSite site{deadline,
                        watching,
                        reports,
                        interfaces_ ? interfaces_() : std::vector<HostInterface>{},
                        nullptr,
                        nullptr,
                        [run] { return run->stopAsked.load(); },
                        [] { return static_cast<std::uint32_t>(std::time(nullptr)); }};
      Campaign campaign(run->options, std::move(site), *run);
      campaign.run();
    }
    // Set before the endpoint is given back: from here a new start is accepted, and its join waits
    // for the line below.
    run->ended = true;
    loan_.giveBack();
  });
  Json answer;
  answer["id"] = run->id;
  return {202, dump(answer)};
}

ApiAnswer PageCampaigns::current() {
  const std::lock_guard lock(mutex_);
  // A JSON null before the first campaign; afterwards the latest run stays, ended or not.
  return {200, run_ ? run_->json() : "null"};
}

ApiAnswer PageCampaigns::stop() {
  const std::lock_guard lock(mutex_);
  if (!run_ || run_->ended) {
    return error(409, "no campaign is running");
  }
  run_->stopAsked = true;
  return {202, run_->json()};
}

}  // namespace ktu::page

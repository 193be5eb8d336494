#include "page/serve.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "page/campaign-door.h"
#include "page/door.h"
#include "page/event-hub.h"
#include "page/http-server.h"
#include "page/image-store.h"
#include "page/page-campaigns.h"
#include "page/receiver-board.h"
#include "records/doctor-checks.h"
#include "site/sightings.h"

namespace ktu::page {
namespace {

constexpr int kNoEndpointStatus = 5;
constexpr int kUsageStatus = 2;
// Each listening's window: how soon the listening sees a stop.
constexpr std::chrono::milliseconds kListenSlice{500};
constexpr std::size_t kTokenBits = 256;

// doctor's checks of this PC and of the receivers heard in the listening
// window, as JSON lines; each goes to the event streams too. The port is
// serve's own, opened before anything was served.
std::string doctorAnswer(const ReceiverBoard& board, EventHub& events, std::int32_t listenMs) {
  const HostFacts facts = readHostFacts();
  std::vector<HeardCheck> checks;
  for (Check& check : hostChecks(facts)) {
    checks.push_back({std::move(check), std::nullopt});
  }
  checks.push_back({portCheck(0, {}), std::nullopt});
  const auto heard =
      board.heardWithin(std::chrono::milliseconds(listenMs), ReceiverBoard::Clock::now());
  for (HeardCheck& each : heardChecks(heard, facts.interfaces, listenMs, 0)) {
    checks.push_back(std::move(each));
  }
  std::string array = "[";
  for (const HeardCheck& each : checks) {
    std::string line = heardCheckLine(each);
    line.pop_back();  // its '\n'
    events.publish("check", line);
    array += (array.size() > 1 ? "," : "") + line;
  }
  return array + "]";
}

class SiteRoutes final : public ApiRoutes {
 public:
  SiteRoutes(ReceiverBoard& board, ImageStore& images, CampaignDoor& campaigns, EventHub& events,
             std::int32_t listenMs)
      : board_(board),
        images_(images),
        campaigns_(campaigns),
        events_(events),
        listenMs_(listenMs) {}

  ApiAnswer answer(const ApiRequest& request) override {
    switch (request.route) {
      case Route::kReceivers:
        return {200, board_.json(ReceiverBoard::Clock::now())};
      case Route::kImage:
        return images_.add(queryValue(request.target, "name").value_or(""), request.body);
      case Route::kCampaign:
        return campaigns_.start(request.body, request.client);
      case Route::kCurrent:
        return campaigns_.current();
      case Route::kStop:
        return campaigns_.stop();
      case Route::kDoctor:
        return {200, doctorAnswer(board_, events_, listenMs_)};
      case Route::kPage:
      case Route::kAsset:
      case Route::kEvents:
        break;  // the server answers these itself
    }
    return {404, R"({"error": "no such resource"})"};
  }

  std::string firstEvents() override {
    // The table as it stands, so that a new or reconnected page needs no
    // second request to be whole.
    return serverSentEvent("receivers", board_.json(ReceiverBoard::Clock::now()));
  }

 private:
  ReceiverBoard& board_;
  ImageStore& images_;
  CampaignDoor& campaigns_;
  EventHub& events_;
  std::int32_t listenMs_;
};

bool isLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1";
}

}  // namespace

int runServe(const ServeOptions& options, ServeContext& context) {
  const std::string token = newToken(kTokenBits);
  if (token.empty()) {
    context.err
        << "ktu-fleet: serve: the system's random source failed: no token, nothing served\n";
    return kUsageStatus;
  }
  if (const std::int32_t error =
          context.endpoint.open(TOOL_PORT, static_cast<std::int32_t>(kListenSlice.count()));
      error != 0) {
    context.err << "ktu-fleet: cannot open UDP port " << TOOL_PORT << " (error " << error
                << "); nothing served\n";
    return kNoEndpointStatus;
  }
  // The log first, so that one that cannot be kept stops serve before
  // anything is served.
  std::unique_ptr<CampaignLog> log;
  if (options.logPath) {
    std::string failure;
    log = CampaignLog::open(*options.logPath, failure);
    if (!log) {
      context.err << "ktu-fleet: " << failure << "\n";
      return kUsageStatus;
    }
  }
  ReceiverBoard board;
  ImageStore images;
  EventHub events;
  EndpointLoan loan;
  PageCampaigns campaigns(context.endpoint, loan, context.interfaces,
                          CampaignSettings{options.listenMs, options.timeoutMs}, board, images,
                          events, log.get());
  SiteRoutes routes(board, images, campaigns, events, options.listenMs);
  HttpServer server(options.address, options.port, ServerLimits{}, routes, events);
  if (!server.bound()) {
    context.err << "ktu-fleet: serve: cannot serve on " << options.address << ":" << options.port
                << ": " << server.error() << "\n";
    return kNoEndpointStatus;
  }
  const Door door(token, options.address, server.port());
  const std::string address = door.origin() + "/?token=" + token;
  context.out << address << "\n" << std::flush;
  if (!isLoopback(options.address)) {
    context.err << "ktu-fleet: warning: the page is served on " << options.address
                << ", not on loopback: anyone who can reach it and has the token can work "
                   "the site\n"
                << std::flush;
  }
  if (options.open && context.openInBrowser && !context.openInBrowser(address)) {
    context.err << "ktu-fleet: serve: the browser could not be started: open the address above\n"
                << std::flush;
  }

  std::atomic<bool> stopping{false};
  std::thread listening([&] {
    Sightings sightings(context.interfaces());
    while (!stopping) {
      std::unique_lock<std::mutex> lent;
      if (!loan.listeningMay(lent)) {
        // A campaign listens and tells the table meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      const ListenEnd end = listenForReports(
          context.endpoint, kListenSlice, sightings,
          [&](const Sighting& sighting, SightingChange, const Datagram&) {
            events.publish("receiver", board.take(sighting, ReceiverBoard::Clock::now()));
            return stopping.load();
          });
      if (end.socketError != 0) {
        // A receive that fails at once would spin: wait out the slice.
        std::this_thread::sleep_for(kListenSlice);
      }
    }
  });
  fleet::StopRequest request = fleet::StopRequest::kNone;
  server.run(door, [&] {
    request = context.stopRequested ? context.stopRequested() : fleet::StopRequest::kNone;
    return request != fleet::StopRequest::kNone;
  });
  // A campaign running stops at its next block, with its records.
  campaigns.finish();
  stopping = true;
  listening.join();
  return fleet::exitCodeOf(request);
}

}  // namespace ktu::page

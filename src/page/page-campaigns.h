// The campaigns started from the page: one at a time, on a thread of its
// own, over the endpoint that the listening lends while it runs. Its
// events go to the event streams as the records that --json writes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fleet/audit-log.h"
#include "link/endpoint.h"
#include "link/host-network.h"
#include "page/campaign-door.h"
#include "page/event-hub.h"
#include "page/image-store.h"
#include "page/receiver-board.h"
#include "records/json-lines.h"
#include "site/command.h"

namespace ktu::page {

// Lends the endpoint to a campaign: the listening gives it up between two
// of its slices, and takes it back once the campaign ends.
class EndpointLoan {
 public:
  // The campaign's side: waits for the endpoint, then holds it.
  void borrow();
  void giveBack();
  // The listening's side: true while it may use the endpoint; holds
  // `guard` meanwhile.
  [[nodiscard]] bool listeningMay(std::unique_lock<std::mutex>& guard);

 private:
  std::mutex mutex_;
  std::atomic<bool> wanted_{false};
};

struct CampaignSettings {
  std::int32_t listenMs = 10000;
  std::int32_t timeoutMs = 10000;
};

// The audit log, as the command line keeps it, with a record of its own
// before each campaign's first: who started it.
class CampaignLog {
 public:
  // Null, and `error` set, when `path` cannot be opened.
  static std::unique_ptr<CampaignLog> open(const std::string& path, std::string& error);
  explicit CampaignLog(std::unique_ptr<fleet::AuditLog> records);

  // Each returns an empty string, or one line naming the file and the cause.
  std::string campaignStarted(unsigned id, Command command, std::string_view client);
  std::string targetStarted(const TargetRecord& record);
  std::string targetEnded(const TargetRecord& record);

 private:
  std::mutex mutex_;
  std::unique_ptr<fleet::AuditLog> records_;
};

class PageCampaigns final : public CampaignDoor {
 public:
  // `log`: null without --log; else the caller's, alive for this one.
  PageCampaigns(Endpoint& endpoint, EndpointLoan& loan,
                std::function<std::vector<HostInterface>()> interfaces, CampaignSettings settings,
                ReceiverBoard& board, ImageStore& images, EventHub& events, CampaignLog* log);
  ~PageCampaigns() override;
  PageCampaigns(const PageCampaigns&) = delete;
  PageCampaigns& operator=(const PageCampaigns&) = delete;

  ApiAnswer start(std::string_view requestJson, std::string_view client) override;
  ApiAnswer current() override;
  ApiAnswer stop() override;
  [[nodiscard]] bool running() const override;
  // Stops the one running and waits for its end.
  void finish();

  struct Run;

 private:
  Endpoint& endpoint_;
  EndpointLoan& loan_;
  std::function<std::vector<HostInterface>()> interfaces_;
  CampaignSettings settings_;
  ReceiverBoard& board_;
  ImageStore& images_;
  EventHub& events_;
  CampaignLog* log_;
  mutable std::mutex mutex_;  // all below
  std::shared_ptr<Run> run_;
  std::thread thread_;
  unsigned next_ = 1;
};

}  // namespace ktu::page

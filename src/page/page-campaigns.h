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

#include "link/endpoint.h"
#include "link/host-network.h"
#include "page/campaign-door.h"
#include "page/event-hub.h"
#include "page/image-store.h"
#include "page/receiver-board.h"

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

class PageCampaigns final : public CampaignDoor {
 public:
  PageCampaigns(Endpoint& endpoint, EndpointLoan& loan,
                std::function<std::vector<HostInterface>()> interfaces, CampaignSettings settings,
                ReceiverBoard& board, ImageStore& images, EventHub& events);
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
  mutable std::mutex mutex_;  // all below
  std::shared_ptr<Run> run_;
  std::thread thread_;
  unsigned next_ = 1;
};

}  // namespace ktu::page

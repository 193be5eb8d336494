// What the page asks of a campaign: start one from a request's JSON, tell
// the one running, stop it. Its answers are the HTTP status and the JSON
// body; the events of a campaign go through the event hub.
#pragma once

#include <string>
#include <string_view>

namespace ktu::page {

struct ApiAnswer {
  unsigned status = 200;
  std::string json;
};

class CampaignDoor {
 public:
  virtual ~CampaignDoor() = default;
  // `client`: the address of the client that asks, for the audit log.
  virtual ApiAnswer start(std::string_view requestJson, std::string_view client) = 0;
  virtual ApiAnswer current() = 0;
  virtual ApiAnswer stop() = 0;
  // Whether a campaign runs; serve's end stops it first.
  [[nodiscard]] virtual bool running() const = 0;
};

// This build runs no campaign from the page: every request for one gets
// 501, and nothing is sent.
class NoCampaigns final : public CampaignDoor {
 public:
  ApiAnswer start(std::string_view /*requestJson*/, std::string_view /*client*/) override {
    return unavailable();
  }
  ApiAnswer current() override { return {200, "null"}; }
  ApiAnswer stop() override { return {409, R"({"error": "no campaign is running"})"}; }
  [[nodiscard]] bool running() const override { return false; }

 private:
  static ApiAnswer unavailable() {
    return {501, R"({"error": "campaigns from the page are not built in yet"})"};
  }
};

}  // namespace ktu::page

/*
 * Hands JSON requests to readCampaignRequest and checks which of its two results comes back: an
 * ApiAnswer that refuses, or a CampaignRequest ready to run. One test pins the exact refusal
 * texts, the other the options that arrive in the request. Both build most of their input with
 * load(), which wraps an options object in an otherwise valid load command.
 */
#include "page/campaign-request.h"

#include <gtest/gtest.h>

#include <array>

#include <string>

namespace ktu::page {
namespace {

// Image and MAC are always good, so a refusal can only come from `options`. That has to be a
// complete JSON object; the brace added at the end closes the request around it.
std::string load(const std::string& options) {
  return R"({"command": "load", "image": "1", "macs": ["00-11-22-33-44-55"], "options": )" +
         options + "}";
}

TEST(CampaignRequestTest, UsageErrorsAreTheCommandLines) {
  struct Case {
    std::string request;
    const char* says;  // the whole error, as ktu-fleet's command line says it
  };
  // Numbers are tried just outside their range, such as 33 for 1 to 32, or 0 and 10000 for 1 to
  // 9999. A string or a fraction gets the same message as a number out of range. The JSON name
  // max_failures is reported as --max-failures.
  const auto cases = std::to_array<Case>({
      {"[1]", "the request is no JSON object"},
      {R"({"command": "list", "all": true})",
       "'list' is no command the page starts: load, erase, eraseconfig or run"},
      {R"({"command": "erase"})", "erase needs --mac MAC[,MAC...] or --all"},
      {R"({"command": "run", "all": true, "macs": ["00-11-22-33-44-55"]})",
       "run takes --mac or --all, not both"},
      {R"({"command": "run", "macs": ["00-11-22"]})", "--mac: '00-11-22' is no MAC address"},
      {load(R"({"parallel": 33})"), "--parallel: '33' is not a number from 1 to 32"},
      {load(R"({"retries": 6})"), "--retries: '6' is not a number from 0 to 5"},
      {load(R"({"canary": 0})"), "--canary: '0' is not a number from 1 to 9999"},
      {load(R"({"canary": 10000})"), "--canary: '10000' is not a number from 1 to 9999"},
      {load(R"({"canary": "two"})"), "--canary: 'two' is not a number from 1 to 9999"},
      {load(R"({"canary": 1.5})"), "--canary: '1.5' is not a number from 1 to 9999"},
      {load(R"({"max_failures": 0})"), "--max-failures: '0' is not a number from 1 to 9999"},
      {load(R"({"max_failures": -3})"), "--max-failures: '-3' is not a number from 1 to 9999"},
      {load(R"({"skip_current": true})"),
       "--skip-current needs --expect-version TEXT, the version that is current"},
  });
  for (const Case& c : cases) {
    const auto read = readCampaignRequest(c.request);
    const auto* answer = std::get_if<ApiAnswer>(&read);
    ASSERT_NE(answer, nullptr) << c.request;
    EXPECT_EQ(answer->status, 400U) << c.request;
    // Compares the whole body, so an added field or a changed word fails the test.
    EXPECT_EQ(answer->json, std::string(R"({"error":")") + c.says + "\"}") << c.request;
  }
}

TEST(CampaignRequestTest, TheGuardsReachTheCampaign) {
  struct Case {
    std::string request;
    std::size_t canary;
    std::optional<std::size_t> maxFailures;
  };
  // A null counts like an option left out. An absent canary reads as 0, which no request can ask
  // for since its range starts at 1; an absent maxFailures stays empty. 1 and 9999 are the ends of
  // the range and both are accepted.
  const auto cases = std::to_array<Case>({
      {load("{}"), 0, std::nullopt},
      {load(R"({"canary": null, "max_failures": null})"), 0, std::nullopt},
      {load(R"({"canary": 1, "max_failures": 9999})"), 1, 9999},
      {load(R"({"canary": 9999, "max_failures": 1, "parallel": 4})"), 9999, 1},
  });
  for (const Case& c : cases) {
    const auto read = readCampaignRequest(c.request);
    const auto* request = std::get_if<CampaignRequest>(&read);
    ASSERT_NE(request, nullptr) << c.request;
    EXPECT_EQ(request->options.canary, c.canary) << c.request;
    EXPECT_EQ(request->options.maxFailures, c.maxFailures) << c.request;
    EXPECT_EQ(request->image, "1");
  }
}

}  // namespace
}  // namespace ktu::page

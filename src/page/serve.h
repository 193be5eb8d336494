// ktu-fleet serve: listens on the segment all the time and serves the
// site page and its API, until a stop is asked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fleet/stop-request.h"
#include "link/endpoint.h"
#include "link/host-network.h"

namespace ktu::page {

inline constexpr std::uint16_t kDefaultHttpPort = 8482;

struct ServeOptions {
  std::string address = "127.0.0.1";      // where the page is served
  std::uint16_t port = kDefaultHttpPort;  // 0: a free port
  bool open = false;                      // open the page in the default browser
  std::optional<std::string> logPath;     // the campaigns' audit log
  std::int32_t listenMs = 10000;          // a campaign's listening window
  std::int32_t timeoutMs = 10000;         // a campaign's reply time-out
};

// All of it the caller's, alive for the whole run.
struct ServeContext {
  std::ostream& out;   // the page's address, first line
  std::ostream& err;   // warnings and errors; never the token
  Endpoint& endpoint;  // not open yet: serve opens it on port 6482
  std::function<std::vector<HostInterface>()> interfaces;
  std::function<fleet::StopRequest()> stopRequested;
  std::function<bool(const std::string&)> openInBrowser;
};

// Returns the exit status: 130 or 143 once stopped by a signal, 5 when a
// port could not be had, 2 when no token could be made.
int runServe(const ServeOptions& options, ServeContext& context);

}  // namespace ktu::page

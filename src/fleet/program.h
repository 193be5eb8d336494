// ktu-fleet from its arguments to its exit status, with its streams, its
// endpoint and what it asks of the PC passed in, so that the tests can run
// it whole on a scripted endpoint.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/command-line.h"
#include "fleet/stop-request.h"
#include "link/address-probe.h"
#include "link/endpoint.h"
#include "link/host-network.h"
#include "records/json-lines.h"
#include "site/campaign.h"
#include "site/operations.h"

namespace ktu::fleet {

// All of it the caller's, alive for the whole run.
struct FleetContext {
  std::istream& in;    // the answer to the confirmation question
  std::ostream& out;   // the results; with --json, JSON Lines only
  std::ostream& err;   // errors, progress, and with --json the human text
  Endpoint& endpoint;  // not open yet: runFleet opens it on port 6482
  std::function<std::vector<HostInterface>()> interfaces;
  NeighbourForgetter forgetNeighbour;
  bool inputIsTerminal = false;
  bool errorIsTerminal = false;
  // A stop asked from outside (system.h's stopRequested); none: never.
  std::function<StopRequest()> stopRequested;
  AddressProber probeAddress;  // null: ip probes nothing
  // The columns of the terminal that err is, as they are now (system.h's
  // errorTerminalColumns); null or 0: no limit to a line's width.
  std::function<std::size_t()> errorColumns;
};

// serve: the site page, a front end beside this one that main.cc links.
using ServeFrontEnd = std::function<int(const Settings& settings)>;

// `arguments` are those after the program name. `serve`: null when the
// page is not built in.
int runFleet(std::span<const std::string> arguments, std::string_view version,
             FleetContext& context, const ServeFrontEnd& serve = nullptr);

}  // namespace ktu::fleet

// ktu-fleet: finds every receiver on the segment, and maintains the ones
// named, from a script.

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "console/standard-streams.h"
#include "fleet/program.h"
#include "fleet/system.h"
#include "fleet/tracing-endpoint.h"
#include "fleet/version.h"
#include "link/ipv4-address.h"
#include "link/socket-endpoint.h"
#include "page/open-browser.h"
#include "page/serve.h"

int main(int argc, char** argv) {
  // A stream the program was started without is the null device, so that
  // no file or socket opened later takes its number.
  if (!ktu::openMissingStandardStreams()) {
    // Equal to ExitStatus::kUsage, which promises that nothing was sent: the endpoint does not
    // exist yet.
    return 2;
  }
  ktu::fleet::watchForStopRequests();
  // Skips the program's name. With argc at 0 nothing is skipped and both iterators are argv, so
  // the list is empty instead of running past the end.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  ktu::SocketEndpoint endpoint;
  ktu::fleet::FleetContext context{
      std::cin,
      std::cout,
      std::cerr,
      endpoint,
      ktu::hostInterfaces,
      ktu::forgetNeighbour,
      ktu::fleet::isTerminal(ktu::fleet::StandardStream::kInput),
      ktu::fleet::isTerminal(ktu::fleet::StandardStream::kError),
      ktu::fleet::stopRequested,
      ktu::probeAddress,
      ktu::fleet::errorTerminalColumns,
  };
  // Holds the context by reference, so it must not be called after main returns; runFleet is given
  // both and runs inside main's frame.
  const auto serve = [&context](const ktu::fleet::Settings& settings) {
    ktu::page::ServeOptions options;
    options.address = ktu::dottedDecimal(settings.httpAddress);
    options.port = settings.httpPort;
    options.open = settings.open;
    options.logPath = settings.logPath;
    options.listenMs = settings.listenMs;
    options.timeoutMs = settings.timeoutMs;
    // Declared outside the if so that the wrapper outlives that block: serving is given a
    // reference to it for the whole of runServe. Without --trace it stays empty and the context's
    // own endpoint is used.
    std::optional<ktu::fleet::TracingEndpoint> tracing;
    if (settings.trace) {
      tracing.emplace(context.endpoint, context.err);
    }
    ktu::page::ServeContext serving{
        context.out,
        context.err,
        tracing ? static_cast<ktu::Endpoint&>(*tracing) : context.endpoint,
        context.interfaces,
        ktu::fleet::stopRequested,
        ktu::page::openInBrowser,
    };
    return ktu::page::runServe(options, serving);
  };
  return ktu::fleet::runFleet(arguments, ktu::fleet::kVersion, context, serve);
}

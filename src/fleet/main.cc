// ktu-fleet: finds every receiver on the segment, and maintains the ones
// named, from a script.

#include <iostream>
#include <string>
#include <vector>

#include "console/standard-streams.h"
#include "fleet/program.h"
#include "fleet/system.h"
#include "fleet/version.h"
#include "link/socket-endpoint.h"

int main(int argc, char** argv) {
  // A stream the program was started without is the null device, so that
  // no file or socket opened later takes its number.
  if (!ktu::openMissingStandardStreams()) {
    return 2;
  }
  ktu::fleet::watchForStopRequests();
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
  return ktu::fleet::runFleet(arguments, ktu::fleet::kVersion, context);
}

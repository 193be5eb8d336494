// ktu-fleet: finds every receiver on the segment, and maintains the ones
// named, from a script.

#include <iostream>
#include <string>
#include <vector>

#include "fleet/program.h"
#include "fleet/version.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return ktu::fleet::runFleet(arguments, ktu::fleet::kVersion, std::cout, std::cerr);
}

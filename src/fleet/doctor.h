// ktu-fleet doctor: the checks of records/doctor-checks.h, as lines of
// text and as --json's objects, and the listening they need.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fleet/command-line.h"
#include "fleet/program.h"
#include "records/doctor-checks.h"

namespace ktu::fleet {

// One line of text, ending in '\n'.
std::string checkText(const Check& check);

// Runs doctor whole: 0 when no check failed, 1 otherwise. Writes the MACs
// heard to the cache (mac-cache.h).
int runDoctor(const Settings& settings, FleetContext& context, const HostFacts& facts);

}  // namespace ktu::fleet

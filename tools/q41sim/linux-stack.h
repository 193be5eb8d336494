// The system's own IP stack: the tool's socket wrapper, and the `ip`
// utility for moves.
#pragma once

#include <memory>

#include "options.h"
#include "stack.h"
#include "wire-log.h"

namespace q41sim {

std::unique_ptr<Stack> linuxStack(const Options& options, WireLog& log);

}  // namespace q41sim

/*
 * Picks the implementation by `options.stack`: lwIP for `kLwip`, the system's own for any other
 * value.
 */
#include "stack.h"

#include "linux-stack.h"
#include "lwip/lwip-stack.h"
#include "options.h"

namespace q41sim {

std::unique_ptr<Stack> startStack(const Options& options, WireLog& log) {
  if (options.stack == StackKind::kLwip) {
    return lwipStack(options, log);
  }
  return linuxStack(options, log);
}

}  // namespace q41sim

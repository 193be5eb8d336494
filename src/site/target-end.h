// How one target of a campaign ended.
#pragma once

namespace ktu {

enum class TargetEnd {
  kSucceeded,
  kFailed,       // worked with, and the operation or its check failed
  kNotHeard,     // named, but not heard in the window
  kRefused,      // ambiguous, without an address, or refused by a safety rule
  kUnreachable,  // heard on an interface where this PC holds no IPv4 address
};

}  // namespace ktu

// Nothing to do on Windows: a socket is a handle of its own kind, never one
// of the C run time's descriptors, so it cannot take a missing standard
// stream's place; a missing standard input reads as the end of the input.
#include "console/standard-streams.h"

namespace ktu {

bool openMissingStandardStreams() {
  return true;
}

}  // namespace ktu

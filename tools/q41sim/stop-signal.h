// SIGINT and SIGTERM only raise a flag; the main loop, whose every receive
// times out within a millisecond, sees it and ends cleanly. SIGUSR1 raises
// another, for --move-on-signal.
#pragma once

namespace q41sim {

void installStopHandlers();
bool stopRequested();
// Whether SIGUSR1 came since the last call.
bool takeMoveRequest();

}  // namespace q41sim

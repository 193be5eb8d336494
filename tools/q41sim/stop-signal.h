// SIGINT and SIGTERM only raise a flag; the main loop, whose every receive
// times out within a millisecond, sees it and ends cleanly.
#pragma once

namespace q41sim {

void installStopHandlers();
bool stopRequested();

}  // namespace q41sim

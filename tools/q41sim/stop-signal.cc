/*
 * The handlers only store 1 in a flag, which the main loop polls through the two query functions.
 * The stop flag stays set once raised; taking a move request clears its flag.
 */
#include "stop-signal.h"

#include <csignal>

namespace q41sim {
namespace {

volatile std::sig_atomic_t stopFlag = 0;
volatile std::sig_atomic_t moveFlag = 0;

extern "C" void onStopSignal(int /*signal*/) {
  stopFlag = 1;
}

extern "C" void onMoveSignal(int /*signal*/) {
  moveFlag = 1;
}

}  // namespace

void installStopHandlers() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = onMoveSignal;
  sigaction(SIGUSR1, &action, nullptr);
}

bool stopRequested() {
  return stopFlag != 0;
}

bool takeMoveRequest() {
  // Several signals between two calls count as one request.
  if (moveFlag == 0) {
    return false;
  }
  moveFlag = 0;
  return true;
}

}  // namespace q41sim

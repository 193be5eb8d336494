// A request from outside that the work stop, and the status the program
// then ends with.
#pragma once

namespace ktu::fleet {

// kInterrupt: SIGINT, or Ctrl-C on Windows. kTerminate: SIGTERM, or on
// Windows Ctrl-Break and the closing of the console.
enum class StopRequest { kNone, kInterrupt, kTerminate };

// 130 and 143: 128 and the number of SIGINT or SIGTERM, as a shell reports
// a program that either ended, so that scripts read both ends alike.
constexpr int exitCodeOf(StopRequest request) {
  return request == StopRequest::kInterrupt ? 130 : 143;
}

}  // namespace ktu::fleet

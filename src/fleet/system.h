// What ktu-fleet needs of the operating system beyond standard C++: one
// file per platform (system-posix.cc, system-win32.cc), chosen in CMake.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "fleet/stop-request.h"

namespace ktu::fleet {

// A file opened for appending only: every write goes to its end, so the
// lines already there are never rewritten. Closed when destroyed.
class AppendFile {
 public:
  struct Handle;  // the platform's descriptor or handle

  // Opens `path`, making it when missing. A file that does not end in a
  // line end, a record torn by a crash, gets one first, so that the next
  // record is a line of its own. On failure returns null and sets `error`
  // to the system's reason.
  static std::unique_ptr<AppendFile> open(const std::string& path, std::string& error);

  // Only open() has a Handle to give.
  explicit AppendFile(std::unique_ptr<Handle> handle);
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Writes all of `text` at the end, in one write where the system takes
  // it whole, and returns once it is on the disk (fsync,
  // FlushFileBuffers). A write that fails part way, the disk full, is
  // undone: the file is cut back to where `text` began. Returns an empty
  // string, or the system's reason.
  std::string appendAndSync(std::string_view text);

 private:
  std::unique_ptr<Handle> handle_;
};

// This PC's host name; empty when the system will not tell.
std::string hostName();

// From here on SIGINT and SIGTERM (on Windows Ctrl-C, Ctrl-Break and the
// console's closing) end nothing but set stopRequested(), which the work
// reads at its next block. Requests within a second of the first are that
// one; a later one sets stopRepeated() as well, and still ends nothing at
// once: only SIGKILL does. A closed pipe makes a write fail instead of
// ending the program. Call it first in main, before any other thread
// starts.
void watchForStopRequests();
// The first request, or kNone.
StopRequest stopRequested();
// Whether a request came a second or more after the first: the user
// insists, and what the work would still wait for (a proof) is not worth
// the wait.
bool stopRepeated();

// While `atOnce`, a stop request ends the program at once: around a
// question that waits for its answer, when nothing is being sent.
void setStopEndsAtOnce(bool atOnce);

enum class StandardStream { kInput, kError };
bool isTerminal(StandardStream stream);
// The width in columns of the terminal on standard error, as it is now; 0
// when standard error is no terminal or the system will not tell.
std::size_t errorTerminalColumns();

}  // namespace ktu::fleet

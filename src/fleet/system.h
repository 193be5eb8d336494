// What ktu-fleet needs of the operating system beyond standard C++: one
// file per platform (system-posix.cc, system-win32.cc), chosen in CMake.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ktu::fleet {

// A file opened for appending only: every write goes to its end, so the
// lines already there are never rewritten. Closed when destroyed.
class AppendFile {
 public:
  struct Handle;  // the platform's descriptor or handle

  // Opens `path`, making it when missing. On failure returns null and sets
  // `error` to the system's reason.
  static std::unique_ptr<AppendFile> open(const std::string& path, std::string& error);

  // Only open() has a Handle to give.
  explicit AppendFile(std::unique_ptr<Handle> handle);
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Writes all of `text` and returns once it is on the disk (fsync,
  // FlushFileBuffers). Returns an empty string, or the system's reason.
  std::string appendAndSync(std::string_view text);

 private:
  std::unique_ptr<Handle> handle_;
};

// This PC's host name; empty when the system will not tell.
std::string hostName();

enum class StandardStream { kInput, kError };
bool isTerminal(StandardStream stream);

}  // namespace ktu::fleet

// --log FILE: the record of which image went to which receiver. Two JSON
// Lines records per target worked: its start, on the disk before anything
// is sent to it, so that a run killed at any moment still names the
// receiver that may hold half an image; and its end, on the disk before
// the next target starts.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "fleet/json-lines.h"
#include "fleet/system.h"

namespace ktu::fleet {

// "2026-12-17T01:02:03Z": UTC, whole seconds.
std::string isoUtcTime(std::chrono::system_clock::time_point time);

class AuditLog {
 public:
  // Opens `path` for appending, making it when missing; call it before
  // anything is sent. On failure returns null and sets `error` to one line
  // naming the file and the cause.
  static std::unique_ptr<AuditLog> open(const std::string& path, std::string& error);

  explicit AuditLog(std::unique_ptr<AppendFile> file, std::string path, std::string host);

  // Appends the target's end record stamped with `time` and this PC's host
  // name, and syncs it. Returns an empty string, or one line naming the
  // file and the cause.
  std::string record(const TargetRecord& target, std::chrono::system_clock::time_point time);

  // The same for the target's start record.
  std::string recordStart(const TargetRecord& target, std::chrono::system_clock::time_point time);

  // Any other record, one line ending in '\n', as the others are: written
  // and synced, or one line naming the file and the cause.
  std::string append(const std::string& line);

 private:
  std::unique_ptr<AppendFile> file_;
  std::string path_;
  std::string host_;
};

}  // namespace ktu::fleet

/*
 * Stamps each target's record with the time and the host name and appends it to the log file.
 * record() and recordStart() differ only in the line they build; both go through append(), which
 * returns once the line is written and synced or has failed. open() comes first, as it makes the
 * object only around a file that opened.
 */
#include "fleet/audit-log.h"

#include <array>
#include <cstdio>
#include <utility>

namespace ktu::fleet {

std::string isoUtcTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Rounding down, not to the nearest, keeps the stamp from lying ahead of the time given:
  // 01:02:03.9 becomes 01:02:03.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto days = floor<std::chrono::days>(seconds);
  const year_month_day date{days};
  // What is left after the whole days is the time since midnight, UTC.
  const hh_mm_ss clock{seconds - days};
  std::array<char, 32> text{};
  const int length = std::snprintf(
      text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
  return {text.data(), static_cast<std::size_t>(length)};
}

std::unique_ptr<AuditLog> AuditLog::open(const std::string& path, std::string& error) {
  std::string reason;
  auto file = AppendFile::open(path, reason);
  if (!file) {
    error = "cannot open the log " + path + " for appending: " + reason;
    return nullptr;
  }
  return std::make_unique<AuditLog>(std::move(file), path, hostName());
}

AuditLog::AuditLog(std::unique_ptr<AppendFile> file, std::string path, std::string host)
    : file_(std::move(file)), path_(std::move(path)), host_(std::move(host)) {}

std::string AuditLog::record(const TargetRecord& target,
                             std::chrono::system_clock::time_point time) {
  return append(logLine(target, isoUtcTime(time), host_));
}

std::string AuditLog::recordStart(const TargetRecord& target,
                                  std::chrono::system_clock::time_point time) {
  return append(startLogLine(target, isoUtcTime(time), host_));
}

std::string AuditLog::append(const std::string& line) {
  const std::string reason = file_->appendAndSync(line);
  if (reason.empty()) {
    return {};
  }
  return "cannot write the log " + path_ + ": " + reason;
}

}  // namespace ktu::fleet

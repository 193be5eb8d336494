// The audit log: appended to, never rewritten, one record a line.
#include "fleet/audit-log.h"

#include <gtest/gtest.h>

#include <array>

#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "temp-folder.h"

namespace ktu::fleet {
namespace {

using Json = nlohmann::json;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(IsoUtcTimeTest, WritesUtcToTheSecond) {
  struct Case {
    long long since1970;  // from `date -ud TIME +%s`
    const char* text;
  };
  // Covers the epoch itself, the start of a century leap year and the last second of a leap day,
  // where a calendar slip would show.
  const auto cases = std::to_array<Case>({
      {0, "1970-01-01T00:00:00Z"},
      {946684800, "2000-01-01T00:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {1797469323, "2026-12-17T01:02:03Z"},
  });
  for (const Case& c : cases) {
    EXPECT_EQ(isoUtcTime(system_clock::time_point(seconds(c.since1970))), c.text);
  }
  // A fraction of a second is cut off, not rounded up.
  EXPECT_EQ(
      isoUtcTime(system_clock::time_point(seconds(1797469323)) + std::chrono::milliseconds(999)),
      "2026-12-17T01:02:03Z");
}

// Only the last MAC byte and the outcome vary, so a record read back can be told by its MAC.
TargetRecord target(std::uint8_t last, bool ok) {
  TargetRecord record;
  record.mac = {0x00, 0x0a, 0xb5, 0x00, 0x00, last};
  record.operation = Command::kLoad;
  record.ok = ok;
  record.attempts = 1;
  return record;
}

// Json::parse throws on a line that is not whole JSON, so a torn or blank line fails the test. The
// line end after the last record adds no empty entry, because getline then finds nothing more to
// read.
std::vector<Json> recordsIn(const std::string& text) {
  std::vector<Json> records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    records.push_back(Json::parse(line));
  }
  return records;
}

class AuditLogTest : public TempFolderTest {};

TEST_F(AuditLogTest, AppendsOneSyncedRecordPerTargetBehindWhatWasThere) {
  const std::string before = "{\"earlier\":true}\n";
  const std::string path = write("fleet.log", before);
  {
    // The inner scope ends the log's life before the whole file is read back below; the read
    // inside it shows that a record is visible while the log is still open.
    std::string error;
    const auto log = AuditLog::open(path, error);
    ASSERT_NE(log, nullptr) << error;
    EXPECT_EQ(log->record(target(1, true), system_clock::time_point(seconds(1797469323))), "");
    // Each record is in the file as soon as record() returns.
    EXPECT_EQ(recordsIn(read("fleet.log")).size(), 2U);
    EXPECT_EQ(log->record(target(2, false), system_clock::time_point(seconds(1797469324))), "");
  }
  const std::string text = read("fleet.log");
  // rfind with position 0 can match only at the start, so this asks whether the old bytes still
  // lead the file unchanged.
  ASSERT_EQ(text.rfind(before, 0), 0U) << text;
  const std::vector<Json> records = recordsIn(text);
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records[1].at("mac"), "00-0a-b5-00-00-01");
  EXPECT_EQ(records[1].at("ok"), true);
  EXPECT_EQ(records[1].at("time"), "2026-12-17T01:02:03Z");
  EXPECT_EQ(records[2].at("mac"), "00-0a-b5-00-00-02");
  EXPECT_EQ(records[2].at("ok"), false);
  EXPECT_EQ(records[2].at("time"), "2026-12-17T01:02:04Z");
  EXPECT_TRUE(records[2].at("host").is_string());
  EXPECT_EQ(records[1].at("host"), records[2].at("host"));
}

TEST_F(AuditLogTest, ASecondRunAppendsToTheFirstsLog) {
  // this-> is needed: the local string is already in scope in its own initializer and hides the
  // path() method.
  const std::string path = this->path("fleet.log");
  // Each turn opens the log anew and drops it at the end, as a separate run would. run also
  // becomes the last MAC byte, which shows the order of the records.
  for (std::uint8_t run = 1; run <= 2; ++run) {
    std::string error;
    const auto log = AuditLog::open(path, error);
    ASSERT_NE(log, nullptr) << error;
    EXPECT_EQ(log->record(target(run, true), system_clock::now()), "");
  }
  const std::vector<Json> records = recordsIn(read("fleet.log"));
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].at("mac"), "00-0a-b5-00-00-01");
  EXPECT_EQ(records[1].at("mac"), "00-0a-b5-00-00-02");
}

// A record torn by a crash never swallows the next one: a log that does not
// end in a line end gets one before the first record of this run.
TEST_F(AuditLogTest, ALogEndingInATornLineGetsALineEndFirst) {
  // Each pair is the content before and the content expected ahead of the new record. Only the
  // torn line gains a line end; after a whole line or in an empty file, one more would leave a
  // blank line that does not parse.
  const auto cases = std::to_array<std::pair<const char*, const char*>>({
      {R"({"time":"2026-12-17T01:02:03Z","ma)", "{\"time\":\"2026-12-17T01:02:03Z\",\"ma\n"},
      {"{\"earlier\":true}\n", "{\"earlier\":true}\n"},
      {"", ""},
  });
  for (const auto& [before, kept] : cases) {
    SCOPED_TRACE(before);
    const std::string path = write("fleet.log", before);
    {
      std::string error;
      const auto log = AuditLog::open(path, error);
      ASSERT_NE(log, nullptr) << error;
      EXPECT_EQ(log->recordStart(target(1, false), system_clock::time_point(seconds(1797469323))),
                "");
    }
    const std::string text = read("fleet.log");
    ASSERT_EQ(text.rfind(kept, 0), 0U) << text;
    // The kept part is skipped because a torn line is not JSON and would make recordsIn throw.
    const std::vector<Json> records = recordsIn(text.substr(std::string(kept).size()));
    ASSERT_EQ(records.size(), 1U) << text;
    EXPECT_EQ(records[0].at("event"), "start");
    EXPECT_EQ(records[0].at("mac"), "00-0a-b5-00-00-01");
  }
}

TEST_F(AuditLogTest, ALogThatCannotBeOpenedSaysWhichAndWhy) {
  const std::string path = this->path("no-such-folder/fleet.log");
  std::string error;
  EXPECT_EQ(AuditLog::open(path, error), nullptr);
  EXPECT_EQ(error.rfind("cannot open the log " + path + " for appending: ", 0), 0U) << error;
  // Asks only that some reason follows the prefix, without fixing its words.
  EXPECT_GT(error.size(), ("cannot open the log " + path + " for appending: ").size());
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST(HostNameTest, NamesThisPc) {
  EXPECT_FALSE(hostName().empty());
}

}  // namespace
}  // namespace ktu::fleet

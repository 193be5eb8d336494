// The JSON Lines objects: their keys as the issues write them, and valid
// JSON whatever bytes a receiver's texts hold.
#include "fleet/json-lines.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <utility>

namespace ktu::fleet {
namespace {

using Json = nlohmann::json;

// Bytes below 0x10 and one above 0x9f show that the text pads to two digits and uses lower case.
constexpr MacAddress kMac{0x00, 0x0a, 0xb5, 0x01, 0x02, 0xff};

// The address and the reported IP differ, so a line that swapped them would fail. Tests that need
// an odd field change their own copy.
ReceiverRecord receiver() {
  ReceiverRecord record;
  record.mac = kMac;
  record.address = {10, 77, 0, 10};
  record.reportedIp = {192, 168, 1, 50};
  record.bootloaderVersion = "BL 1.4";
  record.applicationVersion = "App 2.0";
  record.downloadStatus = 3;
  record.interfaceName = "eth0";
  return record;
}

// A load that went well, with every field the load object prints set apart from retried_alone and
// other_versions, which keep their defaults. Before and after versions differ so that a swap
// shows.
TargetRecord loaded() {
  TargetRecord target;
  target.mac = kMac;
  target.address = Ipv4Address{10, 77, 0, 10};
  target.operation = Command::kLoad;
  target.ok = true;
  target.code = 8001;
  target.image = ImageRecord{"fw.bin", 2048, std::string(64, 'a')};
  target.applicationBefore = "App 1.0";
  target.applicationAfter = "App 2.0";
  target.attempts = 2;
  target.changed = true;
  return target;
}

TEST(JsonLinesTest, ReceiverObjectHasTheListKeys) {
  // Comparing the text, not parsed JSON, also pins the key order and the closing newline; parsing
  // into nlohmann::json would lose both.
  EXPECT_EQ(receiverLine(receiver()),
            R"({"type":"receiver","mac":"00-0a-b5-01-02-ff","address":"10.77.0.10",)"
            R"("reported_ip":"192.168.1.50","bootloader_version":"BL 1.4",)"
            R"("application_version":"App 2.0","download_status":3,"interface":"eth0",)"
            R"("changed":false})"
            "\n");
}

TEST(JsonLinesTest, NoApplicationAndNoInterfaceAreNull) {
  ReceiverRecord record = receiver();
  // An empty string stands for "none" in the record and must come out as null, not as "".
  record.applicationVersion.clear();
  record.interfaceName.clear();
  const Json object = Json::parse(receiverLine(record));
  EXPECT_TRUE(object.at("application_version").is_null());
  EXPECT_TRUE(object.at("interface").is_null());
}

TEST(JsonLinesTest, LoadObjectHasEveryKey) {
  EXPECT_EQ(targetLine(loaded()),
            R"({"type":"result","mac":"00-0a-b5-01-02-ff","address":"10.77.0.10",)"
            R"("operation":"load","ok":true,)"
            R"("code":8001,"error":null,"image":"fw.bin","image_bytes":2048,"image_sha256":")" +
                std::string(64, 'a') +
                R"(","application_before":"App 1.0","application_after":"App 2.0","attempts":2,)"
                R"("changed":true,"retried_alone":false,"other_versions":[]})"
                "\n");
}

TEST(JsonLinesTest, WhatDidNotHappenIsNull) {
  TargetRecord target;
  target.mac = kMac;
  target.operation = Command::kErase;
  // Only the MAC, the operation and the error are set. The rest rely on the record's defaults: ok
  // false, attempts 0, and no address, code or image.
  target.error = "not heard";
  const Json object = Json::parse(targetLine(target));
  EXPECT_EQ(object.at("operation"), "erase");
  EXPECT_EQ(object.at("ok"), false);
  EXPECT_EQ(object.at("error"), "not heard");
  // One unset image gives three null keys, since name, size and digest all come from the same
  // ImageRecord.
  for (const char* key : {"address", "code", "image", "image_bytes", "image_sha256",
                          "application_before", "application_after"}) {
    EXPECT_TRUE(object.at(key).is_null()) << key;
  }
  EXPECT_EQ(object.at("attempts"), 0);
  EXPECT_EQ(object.at("changed"), false);
  // The move keys differ from the ones above: without a MoveRecord, others_moved is left out
  // instead of being null.
  EXPECT_FALSE(object.contains("others_moved"));
}

TEST(JsonLinesTest, IpObjectAddsWhoMoved) {
  TargetRecord target;
  target.mac = kMac;
  target.address = Ipv4Address{10, 77, 0, 50};
  target.operation = Command::kIp;
  // The fields are the address before, the address after, if known, and the MACs of other
  // receivers that moved. The inner braces make a list of one MAC.
  target.move = MoveRecord{{10, 77, 0, 10}, Ipv4Address{10, 77, 0, 50}, {{0, 0x0a, 0xb5, 0, 0, 2}}};
  const Json object = Json::parse(targetLine(target));
  EXPECT_EQ(object.at("operation"), "ip");
  EXPECT_EQ(object.at("address_before"), "10.77.0.10");
  EXPECT_EQ(object.at("address_after"), "10.77.0.50");
  EXPECT_EQ(object.at("others_moved"), Json::array({"00-0a-b5-00-00-02"}));

  // An unknown address after is null, but an empty list of others stays [], so a reader can loop
  // over it without a null check.
  target.move = MoveRecord{{10, 77, 0, 10}, std::nullopt, {}};
  const Json unheard = Json::parse(targetLine(target));
  EXPECT_TRUE(unheard.at("address_after").is_null());
  EXPECT_EQ(unheard.at("others_moved"), Json::array());
}

TEST(JsonLinesTest, AnyBytesFromAReceiverStayValidJsonOnOneLine) {
  ReceiverRecord record = receiver();
  // 0xff and 0xfe can't occur in UTF-8, while the newline, the control byte, the quote and the
  // backslash are valid text that JSON has to escape.
  record.bootloaderVersion = "B\xff\xfeL\n\x01\"\\";
  record.applicationVersion = "App \xc3\x28 \xe2\x82";  // a bad and a cut-off sequence
  const std::string line = receiverLine(record);
  // The first newline is also the last character, so the one inside the version was escaped and
  // the object keeps to one line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const Json object = Json::parse(line);  // throws on invalid UTF-8
  // Each bad byte becomes its own U+FFFD, which is ef bf bd in UTF-8, and the escaped characters
  // come back unchanged after parsing.
  EXPECT_EQ(object.at("bootloader_version"), "B\xef\xbf\xbd\xef\xbf\xbdL\n\x01\"\\");
  // Here c3 opens a two-byte sequence but 28 can't continue it. Only the text up to the first
  // replacement is checked, so what follows it is left open.
  EXPECT_EQ(object.at("application_version").get<std::string>().rfind("App \xef\xbf\xbd", 0), 0U);

  TargetRecord target = loaded();
  // A continuation byte with nothing before it: target lines must replace bad bytes just as
  // receiver lines do.
  target.applicationAfter = "\x80";
  EXPECT_EQ(Json::parse(targetLine(target)).at("application_after"), "\xef\xbf\xbd");
}

TEST(JsonLinesTest, LogRecordIsTheTargetWithTimeAndHost) {
  const Json record = Json::parse(logLine(loaded(), "2026-12-17T01:02:03Z", "bench-pc"));
  EXPECT_EQ(record.at("time"), "2026-12-17T01:02:03Z");
  EXPECT_EQ(record.at("host"), "bench-pc");
  EXPECT_EQ(record.at("event"), "end");
  // The expected record is built from targetLine's own object, so a key added there must reach the
  // log as well. The type therefore stays "result", and event is what marks the end. Comparing
  // parsed objects leaves key order out of it.
  Json target = Json::parse(targetLine(loaded()));
  target["time"] = "2026-12-17T01:02:03Z";
  target["host"] = "bench-pc";
  target["event"] = "end";
  EXPECT_EQ(record, target);
}

// loaded() carries a code, attempts and versions, yet the expected line has none of them: a start
// record holds only what is known before the work begins. Erase has no image and no address here,
// and those keys stay as null.
TEST(JsonLinesTest, StartRecordNamesTheTargetTheOperationAndTheImage) {
  TargetRecord erase;
  erase.mac = kMac;
  erase.operation = Command::kErase;
  const auto cases = std::to_array<std::pair<TargetRecord, std::string>>({
      {loaded(),
       "{\"time\":\"2026-12-17T01:02:03Z\",\"host\":\"bench-pc\",\"type\":\"start\","
       "\"event\":\"start\","
       "\"mac\":\"00-0a-b5-01-02-ff\",\"address\":\"10.77.0.10\",\"operation\":\"load\","
       "\"image\":\"fw.bin\",\"image_bytes\":2048,\"image_sha256\":\"" +
           std::string(64, 'a') + "\"}\n"},
      {erase,
       "{\"time\":\"2026-12-17T01:02:03Z\",\"host\":\"bench-pc\",\"type\":\"start\","
       "\"event\":\"start\","
       "\"mac\":\"00-0a-b5-01-02-ff\",\"address\":null,\"operation\":\"erase\","
       "\"image\":null,\"image_bytes\":null,\"image_sha256\":null}\n"},
  });
  for (const auto& [target, line] : cases) {
    EXPECT_EQ(startLogLine(target, "2026-12-17T01:02:03Z", "bench-pc"), line);
  }
}

TEST(JsonLinesTest, SummaryIsTheLastObject) {
  // retried_alone's key is there whether or not targets uploaded at once.
  EXPECT_EQ(summaryLine(2, 1, 1, 3),
            "{\"type\":\"summary\",\"summary\":true,\"ok\":2,\"failed\":1,\"changed\":1,"
            "\"retried_alone\":3,\"not_begun\":0,\"skipped\":0}\n");
  // Leaving out the fourth argument gives retried_alone 0, with the key still printed.
  EXPECT_EQ(summaryLine(2, 1, 1),
            "{\"type\":\"summary\",\"summary\":true,\"ok\":2,\"failed\":1,\"changed\":1,"
            "\"retried_alone\":0,\"not_begun\":0,\"skipped\":0}\n");
}

}  // namespace
}  // namespace ktu::fleet

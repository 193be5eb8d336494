/*
 * Builds JSON objects from receiver records, target records and campaign totals, and writes each
 * as one line of text. The object of a target is built in one place, targetJson; the result line
 * writes it whole, the end record puts time, host and event before it, and the start record copies
 * six of its keys. The JSON type keeps keys in the order of their first assignment, so the order
 * of the statements is the order a reader sees. Each public function ends in the same helper,
 * which writes the object and adds the newline.
 */
#include "records/json-lines.h"

#include <nlohmann/json.hpp>

namespace ktu {
namespace {

using Json = nlohmann::ordered_json;

// An indentation of -1 keeps the object on one line, and line breaks inside a text are escaped, so
// the newline added here is the only one in the record.
std::string line(const Json& object) {
  // replace: a receiver's text may hold any bytes, and the default handler
  // would throw on the first that is not UTF-8.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Only an absent text becomes null; one that is present but empty stays "".
Json nullable(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json addressJson(const std::optional<Ipv4Address>& address) {
  return address ? Json(dottedDecimal(*address)) : Json(nullptr);
}

Json targetJson(const TargetRecord& target) {
  Json object;
  object["type"] = "result";
  object["mac"] = hyphenatedHex(target.mac);
  object["address"] = addressJson(target.address);
  object["operation"] = std::string(commandWord(target.operation));
  object["ok"] = target.ok;
  object["code"] = target.code ? Json(*target.code) : Json(nullptr);
  object["error"] = nullable(target.error);
  if (target.image) {
    object["image"] = target.image->name;
    object["image_bytes"] = target.image->bytes;
    object["image_sha256"] = target.image->sha256;
  } else {
    object["image"] = nullptr;
    object["image_bytes"] = nullptr;
    object["image_sha256"] = nullptr;
  }
  object["application_before"] = nullable(target.applicationBefore);
  object["application_after"] = nullable(target.applicationAfter);
  object["attempts"] = target.attempts;
  object["changed"] = target.changed;
  // In every result, so that a typed reader finds each key it knows.
  object["retried_alone"] = target.retriedAlone;
  object["other_versions"] = target.otherVersions;
  if (target.wouldChange) {
    object["would_change"] = *target.wouldChange;
  }
  if (target.move) {
    object["address_before"] = dottedDecimal(target.move->addressBefore);
    object["address_after"] = addressJson(target.move->addressAfter);
    // Made an array explicitly, so that a check that found nobody moved writes [] and not null.
    Json moved = Json::array();
    for (const MacAddress& mac : target.move->othersMoved) {
      moved.push_back(hyphenatedHex(mac));
    }
    object["others_moved"] = moved;
  }
  return object;
}

}  // namespace

std::string receiverLine(const ReceiverRecord& receiver) {
  Json object;
  object["type"] = "receiver";
  object["mac"] = hyphenatedHex(receiver.mac);
  object["address"] = dottedDecimal(receiver.address);
  object["reported_ip"] = dottedDecimal(receiver.reportedIp);
  object["bootloader_version"] = receiver.bootloaderVersion;
  // This field is a plain string, so emptiness stands for absence here and is written as null.
  object["application_version"] =
      receiver.applicationVersion.empty() ? Json(nullptr) : Json(receiver.applicationVersion);
  object["download_status"] = receiver.downloadStatus;
  object["interface"] =
      receiver.interfaceName.empty() ? Json(nullptr) : Json(receiver.interfaceName);
  object["changed"] = false;  // listening sends nothing that changes a receiver
  return line(object);
}

std::string targetLine(const TargetRecord& target) {
  return line(targetJson(target));
}

std::string logLine(const TargetRecord& target, std::string_view time, std::string_view host) {
  Json object;
  object["time"] = std::string(time);
  object["host"] = std::string(host);
  object["event"] = "end";
  // New keys are appended after the three above, so the line reads time, host, event, type, mac
  // and so on.
  object.update(targetJson(target));
  return line(object);
}

std::string startLogLine(const TargetRecord& target, std::string_view time, std::string_view host) {
  const Json whole = targetJson(target);
  Json object;
  object["time"] = std::string(time);
  object["host"] = std::string(host);
  object["type"] = "start";
  object["event"] = "start";
  for (const char* key : {"mac", "address", "operation", "image", "image_bytes", "image_sha256"}) {
    // The lookup throws if a key is missing; it relies on targetJson setting these six on every
    // path, with null for an absent image.
    object[key] = whole.at(key);
  }
  return line(object);
}

std::string summaryLine(std::size_t ok, std::size_t failed, std::size_t changed,
                        std::optional<std::size_t> retriedAlone, std::size_t notBegun,
                        std::size_t skipped) {
  Json object;
  object["type"] = "summary";
  object["summary"] = true;
  object["ok"] = ok;
  object["failed"] = failed;
  object["changed"] = changed;
  object["retried_alone"] = retriedAlone.value_or(0);
  object["not_begun"] = notBegun;
  object["skipped"] = skipped;
  return line(object);
}

}  // namespace ktu

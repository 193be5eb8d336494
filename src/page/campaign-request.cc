/*
 * Turns the JSON text of a campaign request into CampaignOptions, or into a 400 answer worded with
 * the command line's flags. readCampaignRequest works in a fixed order: the command word, the
 * targets, then, for load alone, the image and the load options; the first thing refused ends the
 * reading. The small readers take an absent key as a default but differ on a value of the wrong
 * type: countOf refuses it, while isTrue and textOf treat it as not given. No state is kept
 * between requests.
 */
#include "page/campaign-request.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "site/addresses.h"

namespace ktu::page {

using Json = nlohmann::ordered_json;

namespace {

// Compact, on one line. Bytes that are not valid UTF-8 come out as the replacement character; the
// library's default handler would throw on them.
std::string dump(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ApiAnswer usageError(const std::string& text) {
  Json object;
  object["error"] = text;
  return {400, dump(object)};
}

// The commands the page starts, by their words.
std::optional<Command> commandOf(const std::string& word) {
  // The words come from commandWord, so their spelling is kept in one place. The match is exact,
  // upper and lower case included.
  for (const Command command :
       {Command::kLoad, Command::kErase, Command::kEraseConfig, Command::kRun}) {
    if (commandWord(command) == word) {
      return command;
    }
  }
  return std::nullopt;
}

// A whole number from `low` to `high` under `key`; `fallback` when it is
// absent or null. None when it is anything else.
std::optional<long long> countOf(const Json& given, const char* key, long long fallback,
                                 long long low, long long high) {
  // The fallback is returned without a check against the bounds. The canary count relies on it:
  // with fallback 0 and bounds 1 to 9999, an absent key gives 0, while a 0 written in the request
  // is refused.
  if (!given.contains(key) || given[key].is_null()) {
    return fallback;
  }
  const Json& value = given[key];
  // Neither 2.0 nor "2" passes: the one is stored as a floating-point number, the other as a
  // string.
  if (!value.is_number_integer()) {
    return std::nullopt;
  }
  // An unsigned value too large for long long turns negative here, 18446744073709551615 into -1,
  // and so fails the lower bound, which is 0 or 1 in every call.
  const auto number = value.get<long long>();
  return number >= low && number <= high ? std::optional(number) : std::nullopt;
}

// How the command line would quote the value it was given.
std::string givenText(const Json& options, const char* key) {
  // The key must be there, since the const operator[] cannot add a missing one. The callers ask
  // only after countOf has refused the value, which it never does for an absent key.
  const Json& value = options[key];
  return value.is_string() ? value.get<std::string>() : dump(value);
}

// `key` when it is true, and not when it is anything else.
bool isTrue(const Json& object, const char* key) {
  return object.contains(key) && object[key].is_boolean() && object[key].get<bool>();
}

// `key` when it is a string; empty otherwise.
std::string textOf(const Json& object, const char* key) {
  return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
}

// "macs" or "all", as --mac and --all.
std::optional<ApiAnswer> readTargets(const Json& request, const std::string& word,
                                     CampaignOptions& options) {
  options.all = isTrue(request, "all");
  if (request.contains("macs")) {
    if (!request["macs"].is_array()) {
      return usageError(word + ": \"macs\" is a list of MAC addresses");
    }
    for (const Json& text : request["macs"]) {
      const auto mac = text.is_string() ? parseMac(text.get<std::string>()) : std::nullopt;
      if (!mac) {
        return usageError("--mac: '" + (text.is_string() ? text.get<std::string>() : dump(text)) +
                          "' is no MAC address");
      }
      options.macs.push_back(*mac);
    }
  }
  // An empty list counts as no list: beside a true "all" it passes, and alone it is refused by the
  // next check.
  if (options.all && !options.macs.empty()) {
    return usageError(word + " takes --mac or --all, not both");
  }
  if (!options.all && options.macs.empty()) {
    return usageError(word + " needs --mac MAC[,MAC...] or --all");
  }
  return std::nullopt;
}

// load's options, as its flags.
std::optional<ApiAnswer> readLoadOptions(const Json& given, CampaignOptions& options) {
  const auto parallel = countOf(given, "parallel", 1, 1, kMostAtOnce);
  if (!parallel) {
    return usageError("--parallel: '" + givenText(given, "parallel") +
                      "' is not a number from 1 to " + std::to_string(kMostAtOnce));
  }
  const auto retries = countOf(given, "retries", 0, 0, 5);
  if (!retries) {
    return usageError("--retries: '" + givenText(given, "retries") +
                      "' is not a number from 0 to 5");
  }
  // Absent, or null as the page's empty box sends it: no guard.
  const auto canary = countOf(given, "canary", 0, 1, 9999);
  if (!canary) {
    return usageError("--canary: '" + givenText(given, "canary") +
                      "' is not a number from 1 to 9999");
  }
  const auto maxFailures = countOf(given, "max_failures", 0, 1, 9999);
  if (!maxFailures) {
    return usageError("--max-failures: '" + givenText(given, "max_failures") +
                      "' is not a number from 1 to 9999");
  }
  // Nothing is stored until all four counts have passed.
  options.atOnce = static_cast<std::size_t>(*parallel);
  options.retries = static_cast<int>(*retries);
  options.canary = static_cast<std::size_t>(*canary);
  // 0 can only mean absent here. The field then keeps its initial value instead of becoming a
  // limit of zero failures.
  if (*maxFailures > 0) {
    options.maxFailures = static_cast<std::size_t>(*maxFailures);
  }
  // An empty text is the same as none, so skip_current beside an empty expect_version is refused
  // below.
  if (std::string version = textOf(given, "expect_version"); !version.empty()) {
    options.expectVersion = std::move(version);
  }
  options.skipCurrent = isTrue(given, "skip_current");
  if (options.skipCurrent && !options.expectVersion) {
    return usageError("--skip-current needs --expect-version TEXT, the version that is current");
  }
  return std::nullopt;
}

}  // namespace

std::variant<CampaignRequest, ApiAnswer> readCampaignRequest(std::string_view requestJson) {
  // With exceptions turned off, malformed text gives a discarded value. That is no object either,
  // so broken syntax and a top-level list get the same answer.
  const Json request = Json::parse(requestJson, nullptr, false);
  if (!request.is_object()) {
    return usageError("the request is no JSON object");
  }
  const std::string word = textOf(request, "command");
  const auto command = commandOf(word);
  if (!command) {
    return usageError("'" + word +
                      "' is no command the page starts: load, erase, eraseconfig "
                      "or run");
  }
  CampaignRequest read;
  read.options.command = *command;
  read.confirm = isTrue(request, "confirm");
  if (auto refused = readTargets(request, word, read.options)) {
    return *refused;
  }
  if (*command == Command::kLoad) {
    read.image = textOf(request, "image");
    const Json none = Json::object();
    // Options that are no object are read as an empty one, which leaves every load option at its
    // default.
    const bool given = request.contains("options") && request["options"].is_object();
    if (auto refused = readLoadOptions(given ? request["options"] : none, read.options)) {
      return *refused;
    }
  }
  return read;
}

}  // namespace ktu::page

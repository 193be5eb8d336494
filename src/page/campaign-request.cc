#include "page/campaign-request.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "site/addresses.h"

namespace ktu::page {

using Json = nlohmann::ordered_json;

namespace {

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
  if (!given.contains(key) || given[key].is_null()) {
    return fallback;
  }
  const Json& value = given[key];
  if (!value.is_number_integer()) {
    return std::nullopt;
  }
  const auto number = value.get<long long>();
  return number >= low && number <= high ? std::optional(number) : std::nullopt;
}

// How the command line would quote the value it was given.
std::string given(const Json& options, const char* key) {
  const Json& value = options[key];
  return value.is_string() ? value.get<std::string>() : dump(value);
}

}  // namespace

std::variant<CampaignRequest, ApiAnswer> readCampaignRequest(std::string_view requestJson) {
  const Json request = Json::parse(requestJson, nullptr, false);
  if (!request.is_object()) {
    return usageError("the request is no JSON object");
  }
  const std::string word =
      request.contains("command") && request["command"].is_string() ? request["command"] : "";
  const auto command = commandOf(word);
  if (!command) {
    return usageError("'" + word +
                      "' is no command the page starts: load, erase, eraseconfig "
                      "or run");
  }
  CampaignRequest read;
  CampaignOptions& options = read.options;
  options.command = *command;
  options.all = request.contains("all") && request["all"].is_boolean() && request["all"];
  read.confirm =
      request.contains("confirm") && request["confirm"].is_boolean() && request["confirm"];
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
  if (options.all && !options.macs.empty()) {
    return usageError(word + " takes --mac or --all, not both");
  }
  if (!options.all && options.macs.empty()) {
    return usageError(word + " needs --mac MAC[,MAC...] or --all");
  }
  if (*command != Command::kLoad) {
    return read;
  }
  const Json none = Json::object();
  const Json& loadOptions =
      request.contains("options") && request["options"].is_object() ? request["options"] : none;
  read.image = request.contains("image") && request["image"].is_string() ? request["image"] : "";
  const auto parallel = countOf(loadOptions, "parallel", 1, 1, kMostAtOnce);
  if (!parallel) {
    return usageError("--parallel: '" + given(loadOptions, "parallel") +
                      "' is not a number from 1 to " + std::to_string(kMostAtOnce));
  }
  const auto retries = countOf(loadOptions, "retries", 0, 0, 5);
  if (!retries) {
    return usageError("--retries: '" + given(loadOptions, "retries") +
                      "' is not a number from 0 to 5");
  }
  // Absent, or null as the page's empty box sends it: no guard.
  const auto canary = countOf(loadOptions, "canary", 0, 1, 9999);
  if (!canary) {
    return usageError("--canary: '" + given(loadOptions, "canary") +
                      "' is not a number from 1 to 9999");
  }
  const auto maxFailures = countOf(loadOptions, "max_failures", 0, 1, 9999);
  if (!maxFailures) {
    return usageError("--max-failures: '" + given(loadOptions, "max_failures") +
                      "' is not a number from 1 to 9999");
  }
  options.atOnce = static_cast<std::size_t>(*parallel);
  options.retries = static_cast<int>(*retries);
  options.canary = static_cast<std::size_t>(*canary);
  if (*maxFailures > 0) {
    options.maxFailures = static_cast<std::size_t>(*maxFailures);
  }
  if (loadOptions.contains("expect_version") && loadOptions["expect_version"].is_string() &&
      !loadOptions["expect_version"].get<std::string>().empty()) {
    options.expectVersion = loadOptions["expect_version"].get<std::string>();
  }
  options.skipCurrent = loadOptions.contains("skip_current") &&
                        loadOptions["skip_current"].is_boolean() && loadOptions["skip_current"];
  if (options.skipCurrent && !options.expectVersion) {
    return usageError("--skip-current needs --expect-version TEXT, the version that is current");
  }
  return read;
}

}  // namespace ktu::page

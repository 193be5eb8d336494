/*
 * Checks the host first, then opens the port, listens for reports and judges what was heard. Each
 * result goes through one lambda, which prints it at once and keeps the failure flag behind the
 * exit status. A port that does not open ends the run early, before the MAC cache is written.
 */
#include "fleet/doctor.h"

#include <chrono>

#include "fleet/mac-cache.h"
#include "fleet/tracing-endpoint.h"
#include "link/datagram.h"
#include "receiver/protocol.h"

namespace ktu::fleet {

std::string checkText(const Check& check) {
  std::string word(statusWord(check.status));
  // Pads to six columns so that the names line up; a longer word would be cut.
  word.resize(6, ' ');
  std::string line = word + check.name + ": " + check.detail;
  if (!check.remedy.empty()) {
    line += "; " + check.remedy;
  }
  return line + "\n";
}

int runDoctor(const Settings& settings, FleetContext& context, const HostFacts& facts) {
  // With --json, standard output carries the objects alone, so the text moves to standard error.
  std::ostream& text = settings.json ? context.err : context.out;
  bool failed = false;
  const auto show = [&](const Check& check, const ReceiverRecord* receiver) {
    failed = failed || check.status == CheckStatus::kFail;
    if (settings.json) {
      context.out << (receiver != nullptr ? receiverCheckLine(*receiver, check) : checkLine(check))
                  << std::flush;
    }
    text << checkText(check) << std::flush;
  };
  for (const Check& check : hostChecks(facts)) {
    show(check, nullptr);
  }

  // Declared out here because `endpoint` may refer to it until the listening ends.
  std::optional<TracingEndpoint> tracing;
  if (settings.trace) {
    tracing.emplace(context.endpoint, context.err);
  }
  Endpoint& endpoint = tracing ? static_cast<Endpoint&>(*tracing) : context.endpoint;
  const std::int32_t openError = endpoint.open(TOOL_PORT, settings.listenMs);
  const std::vector<std::string> holders =
      openError == wsa::kAddressInUse ? udpPortHolders(TOOL_PORT) : std::vector<std::string>{};
  show(portCheck(openError, holders), nullptr);
  if (openError != 0) {
    show(listenCheck(0, settings.listenMs, false, 0), nullptr);
    return failed ? 1 : 0;
  }

  std::vector<HostInterface> known;
  for (const HostInterface& each : facts.interfaces) {
    // The two lists run in parallel: prefix length i belongs to address i.
    HostInterface host{each.index, each.name, {}, {}};
    for (const InterfaceAddress& address : addressesOf(each)) {
      host.ipv4Addresses.push_back(address.address);
      host.ipv4PrefixLengths.push_back(static_cast<std::uint8_t>(address.prefixLength));
    }
    known.push_back(std::move(host));
  }
  Sightings heard(std::move(known));
  const ListenEnd end =
      listenForReports(endpoint, std::chrono::milliseconds(settings.listenMs), heard, nullptr);
  for (const HeardCheck& each :
       heardChecks(heard.all(), facts.interfaces, settings.listenMs, end.socketError)) {
    show(each.check, each.receiver ? &*each.receiver : nullptr);
  }
  // Also reached when nothing was heard: the file then becomes empty.
  rememberHeardMacs(heard.macsByLastHeard());
  return failed ? 1 : 0;
}

}  // namespace ktu::fleet

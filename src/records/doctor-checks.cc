/*
 * Judges whether this PC can talk to receivers and words the result as checks, each with a status,
 * a detail and a remedy, which can be written as JSON lines. readHostFacts gathers interfaces,
 * rp_filter values and firewall state; hostChecks then works from those facts alone. portCheck
 * judges the opening of the tool's port, while heardChecks judges each sighting and then the
 * listening as a whole. Subnets are compared as host-order numbers masked by a prefix length.
 */
#include "records/doctor-checks.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

#include "link/datagram.h"
#include "link/ipv4-address.h"
#include "receiver/protocol.h"

namespace ktu {
namespace {

using Json = nlohmann::ordered_json;

// Windows Sockets: the port is not ours to bind.
constexpr std::int32_t kAccessDenied = 10013;

// Prefix 24 gives 0xFFFFFF00. A prefix of 0 is answered apart, because shifting a 32-bit value by
// 32 bits is undefined; a prefix above 32 is held to 32, which shifts by 0.
constexpr std::uint32_t maskOf(int prefixLength) {
  return prefixLength <= 0 ? 0U : ~std::uint32_t{0} << (32 - std::min(prefixLength, 32));
}

std::string subnetText(std::uint32_t address, int prefixLength) {
  return dottedDecimal(ipv4FromHostOrder(address & maskOf(prefixLength))) + "/" +
         std::to_string(prefixLength);
}

std::string addressText(const InterfaceAddress& address) {
  return dottedDecimal(ipv4FromHostOrder(address.address)) + "/" +
         std::to_string(address.prefixLength);
}

bool inSubnet(std::uint32_t address, const InterfaceAddress& own) {
  const std::uint32_t mask = maskOf(own.prefixLength);
  return (address & mask) == (own.address & mask);
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string text;
  for (const std::string& part : parts) {
    // The separator goes before a part once there is text, so none leads or trails.
    text += (text.empty() ? "" : std::string(between)) + part;
  }
  return text;
}

// The pointers lead into facts.interfaces, so facts must outlive the result and that vector must
// not change meanwhile.
std::vector<const HostInterface*> fieldInterfaces(const HostFacts& facts) {
  std::vector<const HostInterface*> found;
  for (const HostInterface& each : facts.interfaces) {
    if (!each.loopback) {
      found.push_back(&each);
    }
  }
  return found;
}

// The value the kernel applies on `name`: the larger of its own and all's.
std::optional<int> effectiveFilter(const HostFacts& facts, const std::string& name) {
  // Callers compare the result with 1, which an empty optional never equals, so an unknown value
  // does not count as strict.
  if (!facts.allReversePathFilter) {
    return std::nullopt;
  }
  int value = *facts.allReversePathFilter;
  for (const auto& [interface, own] : facts.reversePathFilters) {
    if (interface == name) {
      // With all at 0 and the interface at 1, 1 applies; with all at 2 and the interface at 1, 2
      // applies, which is loose rather than strict. An interface with no entry keeps all's value.
      value = std::max(value, own);
    }
  }
  return value;
}

std::vector<Check> interfaceChecks(const std::vector<const HostInterface*>& interfaces) {
  std::vector<Check> checks;
  // With no interface the loop below has nothing to visit, so this failure is then the only check
  // returned.
  if (interfaces.empty()) {
    checks.push_back({"interface", CheckStatus::kFail, "no interface is up but the loopback one",
                      "plug in the cable to the receiver's segment and bring its interface up"});
  }
  for (const HostInterface* each : interfaces) {
    if (addressesOf(*each).empty()) {
      checks.push_back({"interface", CheckStatus::kWarn, each->name + " is up with no IPv4 address",
                        "if the receivers are on " + each->name +
                            ", give it a fixed address in their subnet (Linux: sudo ip address add "
                            "10.77.0.1/24 dev " +
                            each->name + "; Windows: the adapter's IPv4 properties)"});
      continue;
    }
    std::vector<std::string> addresses;
    for (const InterfaceAddress& address : addressesOf(*each)) {
      addresses.push_back(addressText(address));
    }
    checks.push_back(
        {"interface", CheckStatus::kOk, each->name + " has " + joined(addresses, ", "), ""});
  }
  return checks;
}

// The subnets that addresses of both interfaces lie in, each as the shorter
// prefix of the two gives it.
std::vector<std::string> sharedSubnets(const HostInterface& first, const HostInterface& second) {
  std::vector<std::string> shared;
  for (const InterfaceAddress& a : addressesOf(first)) {
    for (const InterfaceAddress& b : addressesOf(second)) {
      const int prefix = std::min(a.prefixLength, b.prefixLength);
      std::string subnet = subnetText(a.address, prefix);
      // Two interfaces with several addresses each can meet in one subnet more than once; it is
      // listed a single time.
      if (subnet == subnetText(b.address, prefix) &&
          std::find(shared.begin(), shared.end(), subnet) == shared.end()) {
        shared.push_back(std::move(subnet));
      }
    }
  }
  return shared;
}

std::vector<Check> subnetChecks(const HostFacts& facts,
                                const std::vector<const HostInterface*>& interfaces) {
  std::vector<Check> checks;
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    // Starting past i judges each pair once and keeps an interface from being compared with
    // itself.
    for (std::size_t j = i + 1; j < interfaces.size(); ++j) {
      const std::vector<std::string> shared = sharedSubnets(*interfaces[i], *interfaces[j]);
      if (shared.empty()) {
        continue;
      }
      const std::string& first = interfaces[i]->name;
      const std::string& second = interfaces[j]->name;
      // Strict filtering drops a report that arrives where the route back
      // to its sender does not leave.
      const bool strict = effectiveFilter(facts, first) == 1 || effectiveFilter(facts, second) == 1;
      std::string detail = first;
      detail += " and " + second + " are both in " + joined(shared, ", ");
      detail += strict ? ", and rp_filter 1 drops the receivers' reports on the one that the "
                         "preferred route does not use"
                       : ": requests may leave by the other one";
      // Strict filtering on either interface of the pair makes this a failure, since reports may
      // then be lost; without it the pair is only a warning.
      checks.push_back({"subnets", strict ? CheckStatus::kFail : CheckStatus::kWarn, detail,
                        "take the other interface out of the subnet" +
                            std::string(strict ? ", or set rp_filter to 0 for the field interface "
                                                 "(see the rp_filter check)"
                                               : "")});
    }
  }
  // With fewer than two interfaces there is no pair to judge, and the result stays empty instead
  // of saying ok.
  if (checks.empty() && interfaces.size() > 1) {
    checks.push_back({"subnets", CheckStatus::kOk, "no two interfaces share a subnet", ""});
  }
  return checks;
}

std::vector<Check> filterChecks(const HostFacts& facts,
                                const std::vector<const HostInterface*>& interfaces) {
  std::vector<Check> checks;
  // This must come before the next test: an unread value leaves allReversePathFilter empty as
  // well, and that test would return without the warning.
  if (facts.reversePathFilterUnread) {
    checks.push_back({"rp_filter", CheckStatus::kWarn,
                      "cannot be checked: net.ipv4.conf.all.rp_filter could not be read",
                      "run 'sysctl net.ipv4.conf.all.rp_filter' where it can be read; a value "
                      "other than 0 may drop the receivers' reports"});
    return checks;
  }
  if (!facts.allReversePathFilter) {
    return checks;
  }
  const int all = *facts.allReversePathFilter;
  for (const HostInterface* each : interfaces) {
    const int value = effectiveFilter(facts, each->name).value_or(all);
    const std::string detail = each->name + ": " + std::to_string(value) + " (all " +
                               std::to_string(all) + ", the larger applies)";
    if (value == 0) {
      checks.push_back({"rp_filter", CheckStatus::kOk, detail, ""});
      continue;
    }
    // 0 was dealt with above, so a value other than 1, such as 2, is described as loose.
    const std::string why =
        value == 1 ? ": strict, the reports of a receiver are dropped where the route back to it "
                     "leaves by another interface"
                   : ": loose, the reports of a receiver whose address no route of this PC "
                     "covers (a factory address, 169.254.x.x) are dropped";
    std::string remedy = "sudo sysctl net.ipv4.conf." + each->name + ".rp_filter=0";
    // Because the larger value applies, clearing the interface alone is not enough: with all at 2
    // and the interface at 0, 2 would still apply.
    if (all != 0) {
      remedy += " net.ipv4.conf.all.rp_filter=0";
    }
    remedy += ", or give this PC an address in the receiver's subnet";
    checks.push_back({"rp_filter", CheckStatus::kWarn, detail + why, remedy});
  }
  return checks;
}

std::string lowerCase(std::string text) {
  // std::tolower is undefined for negative values other than EOF, so each char is passed on as
  // unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Whether `ports` ("6482", "6480-6490", "*", "6482,6483") takes `port`.
bool portListed(const std::string& ports, std::uint16_t port) {
  std::size_t from = 0;
  // After the last part comma is ports.size(), so from ends up past it: for "6482", comma is 4 and
  // from becomes 5. The <= lets an empty list go round once, where its empty part is read as any
  // port.
  while (from <= ports.size()) {
    const std::size_t comma = std::min(ports.find(',', from), ports.size());
    std::string part = ports.substr(from, comma - from);
    part.erase(std::remove(part.begin(), part.end(), ' '), part.end());
    if (part == "*" || part.empty()) {
      return true;
    }
    const std::size_t dash = part.find('-');
    try {
      // Without a dash, substr takes the whole part and low serves as high too. "6480-6490" gives
      // 6480 and 6490, and 6482 lies between them.
      const unsigned long low = std::stoul(part.substr(0, dash));
      const unsigned long high =
          dash == std::string::npos ? low : std::stoul(part.substr(dash + 1));
      if (port >= low && port <= high) {
        return true;
      }
    } catch (const std::exception&) {
      // a keyword such as "RPC": no port number of ours
    }
    from = comma + 1;
  }
  return false;
}

// 17 is UDP's IP protocol number; 256 is how Windows Firewall rules say any protocol.
constexpr int kUdp = 17;
constexpr int kAnyProtocol = 256;

// Whether `rule` is about UDP port 6482 coming in to `program` (its file
// name, "ktu.exe") in one of the active profiles.
bool ruleApplies(const FirewallRule& rule, std::string_view program, std::uint32_t profiles) {
  // Profiles are bit sets, so one common bit is enough: a rule for domain and private counts while
  // only private is active.
  if (!rule.enabled || !rule.inbound || (rule.profiles & profiles) == 0) {
    return false;
  }
  if (rule.protocol != kUdp && rule.protocol != kAnyProtocol) {
    return false;
  }
  if (!portListed(rule.localPorts, TOOL_PORT)) {
    return false;
  }
  // A rule that names no program covers ktu.exe and ktu-fleet.exe alike.
  if (rule.program.empty()) {
    return true;
  }
  // Windows file names ignore case, so "C:\Tools\KTU.EXE" is cut and lowered to "ktu.exe". Only
  // the rule's side is lowered: program must be passed in lower case.
  const std::string path = lowerCase(rule.program);
  const std::size_t slash = path.find_last_of("\\/");
  return path.substr(slash == std::string::npos ? 0 : slash + 1) == program;
}

std::string profileNames(std::uint32_t profiles) {
  std::vector<std::string> names;
  if ((profiles & kDomainProfile) != 0) {
    names.emplace_back("domain");
  }
  if ((profiles & kPrivateProfile) != 0) {
    names.emplace_back("private");
  }
  if ((profiles & kPublicProfile) != 0) {
    names.emplace_back("public");
  }
  return names.empty() ? "none" : joined(names, ", ");
}

std::vector<Check> firewallChecks(const FirewallState& firewall) {
  std::vector<Check> checks;
  // Without the rules nothing can be said of either program, so one warning stands for the whole
  // firewall.
  if (!firewall.error.empty()) {
    checks.push_back({"firewall", CheckStatus::kWarn, "cannot be read: " + firewall.error,
                      "check in the Windows Defender Firewall settings that an inbound rule "
                      "allows UDP port 6482 for ktu.exe and ktu-fleet.exe"});
    return checks;
  }
  const std::string profiles = profileNames(firewall.activeProfiles);
  // A firewall that is off blocks nothing, so its rules are not looked at.
  if (!firewall.enabled) {
    checks.push_back(
        {"firewall", CheckStatus::kOk, "the active profile (" + profiles + ") is off", ""});
    return checks;
  }
  checks.push_back(
      {"firewall", CheckStatus::kOk, "the active profile (" + profiles + ") is on", ""});
  // The names are in lower case for ruleApplies, and must end in a four-character extension, which
  // the suggested command cuts off to name its rule: "ktu.exe" gives "ktu".
  for (const std::string_view program : {"ktu.exe", "ktu-fleet.exe"}) {
    const FirewallRule* allowing = nullptr;
    const FirewallRule* blocking = nullptr;
    for (const FirewallRule& rule : firewall.rules) {
      // A later match replaces an earlier one of its kind, so with several allowing rules the last
      // is the one named in the check.
      if (ruleApplies(rule, program, firewall.activeProfiles)) {
        (rule.allows ? allowing : blocking) = &rule;
      }
    }
    const std::string name = "firewall " + std::string(program);
    std::string command = R"(netsh advfirewall firewall add rule name=")";
    command += program.substr(0, program.size() - 4);
    command += R"(" dir=in action=allow program="FULL PATH\)";
    command += program;
    command += R"(" protocol=UDP localport=6482)";
    // Blocking is asked first because in Windows Firewall an explicit block rule takes precedence
    // over an allow rule; an allowing rule found as well would not let the reports in.
    if (blocking != nullptr) {
      checks.push_back({name, CheckStatus::kFail,
                        "the rule \"" + blocking->name + "\" blocks UDP 6482 coming in",
                        "remove or disable that rule, as an administrator"});
    } else if (allowing != nullptr) {
      checks.push_back(
          {name, CheckStatus::kOk,
           "the rule \"" + allowing->name + "\" lets UDP 6482 in" +
               (allowing->program.empty() ? " for every program" : " for " + allowing->program),
           ""});
    } else {
      checks.push_back({name, CheckStatus::kFail,
                        "no inbound rule of the active profile lets UDP 6482 in",
                        "run as an administrator: " + command});
    }
  }
  return checks;
}

}  // namespace

std::vector<Check> hostChecks(const HostFacts& facts) {
  const std::vector<const HostInterface*> interfaces = fieldInterfaces(facts);
  std::vector<Check> checks = interfaceChecks(interfaces);
  // This order is the order of the output after the interface checks. A host with no firewall
  // state adds no firewall check, whereas one whose state could not be read adds a warning.
  const std::array more = {subnetChecks(facts, interfaces), filterChecks(facts, interfaces),
                           facts.firewall ? firewallChecks(*facts.firewall) : std::vector<Check>{}};
  for (const std::vector<Check>& each : more) {
    checks.insert(checks.end(), each.begin(), each.end());
  }
  return checks;
}

Check portCheck(std::int32_t openError, std::span<const std::string> holders) {
  const std::string port = "UDP port " + std::to_string(TOOL_PORT);
  if (openError == 0) {
    return {"port", CheckStatus::kOk, port + " is free", ""};
  }
  // The holders are used for this error alone; an empty list means that their names are not known,
  // not that the port is free.
  if (openError == wsa::kAddressInUse) {
    std::vector<std::string> names(holders.begin(), holders.end());
    return {"port", CheckStatus::kFail,
            port + " is held by " +
                (names.empty() ? "another program (the platform does not tell which)"
                               : joined(names, ", ")),
            "end that program (a second ktu or ktu-fleet, say), or wait until it ends"};
  }
  return {"port", CheckStatus::kFail,
          port + " cannot be opened (error " + std::to_string(openError) + ")",
          openError == kAccessDenied ? "run as a user that may bind it"
                                     : "see the error in the README's troubleshooting"};
}

// The first problem found is the one told, so the order of the tests matters: a shared MAC comes
// before the address, and the subnets are compared only once the receiver has an address and its
// interface is known.
Check receiverCheck(const Sighting& sighting, std::span<const HostInterface> interfaces) {
  const ReceiverRecord& record = sighting.record;
  const std::string mac = hyphenatedHex(record.mac);
  const std::uint32_t address = hostOrderOf(record.address);
  const auto heardOn =
      std::find_if(interfaces.begin(), interfaces.end(), [&](const HostInterface& each) {
        // An empty name means that the interface is not known, and must match none.
        return !record.interfaceName.empty() && each.name == record.interfaceName;
      });
  std::string where = mac + " at " + dottedDecimal(record.address);
  where += record.interfaceName.empty() ? "" : " on " + record.interfaceName;
  if (sighting.ambiguous()) {
    return {"receiver", CheckStatus::kWarn,
            where + " is also heard from " + dottedDecimal(sighting.otherSources.front()) +
                ": two receivers share its MAC",
            "give one of them another MAC (ktu-fleet mac) with the other unplugged"};
  }
  if (!sighting.hasAddress()) {
    return {"receiver", CheckStatus::kFail, where + " has no address: only ip reaches it",
            "ktu-fleet ip --mac " + mac + " ADDRESS, an address of this PC's subnet"};
  }
  // With no interface to compare against, the sighting is reported as ok without judging subnets.
  if (heardOn == interfaces.end()) {
    return {"receiver", CheckStatus::kOk, where, ""};
  }
  if (heardOn->ipv4Addresses.empty()) {
    return {"receiver", CheckStatus::kFail,
            where + " cannot answer: this PC has no IPv4 address on " + heardOn->name,
            "give " + heardOn->name + " a fixed address in the receiver's subnet"};
  }
  const std::vector<InterfaceAddress> owned = addressesOf(*heardOn);
  const bool inOne = std::any_of(owned.begin(), owned.end(), [&](const InterfaceAddress& own) {
    return inSubnet(address, own);
  });
  if (!inOne) {
    std::vector<std::string> subnets;
    subnets.reserve(owned.size());
    for (const InterfaceAddress& own : owned) {
      subnets.push_back(subnetText(own.address, own.prefixLength));
    }
    // The detail lists the subnets of this interface, while the remedy offers the first of them
    // for the receiver's new address.
    return {"receiver", CheckStatus::kFail,
            where + " cannot answer: it is in none of this PC's subnets there (" +
                joined(subnets, ", ") + ")",
            "ktu-fleet ip --mac " + mac + " ADDRESS with an address of " + subnets.front() +
                ", or give " + heardOn->name + " an address in the receiver's subnet as well"};
  }
  return {"receiver", CheckStatus::kOk, where, ""};
}

Check listenCheck(std::size_t heard, std::int32_t listenMs, bool portOpen,
                  std::int32_t receiveError) {
  if (!portOpen) {
    return {"listen", CheckStatus::kFail,
            "not listened: UDP port " + std::to_string(TOOL_PORT) + " could not be opened",
            "see the port check"};
  }
  std::string window = std::to_string(listenMs / 1000);
  if (listenMs % 1000 != 0) {
    // Adding 1000 keeps the leading zeros of the milliseconds: 1050 ms leaves 50, which becomes
    // "1050", then "050", then "05", and the window reads "1.05 s". The remainder is not 0 here,
    // so a digit other than 0 remains after trimming.
    std::string fraction = std::to_string(1000 + listenMs % 1000).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    window += "." + fraction;
  }
  window += " s";
  // This is asked before the count, so a receive error fails the check even when receivers were
  // heard: the window was cut short and the count may be too low.
  if (receiveError != 0) {
    return {"listen", CheckStatus::kFail,
            "listening stopped after receive error " + std::to_string(receiveError), ""};
  }
  if (heard == 0) {
    return {"listen", CheckStatus::kFail, "no receiver heard in " + window,
            "check the cable and the link lights, the warnings above, and that the receiver "
            "has been powered for 30 seconds"};
  }
  return {"listen", CheckStatus::kOk,
          std::to_string(heard) + (heard == 1 ? " receiver" : " receivers") + " heard in " + window,
          ""};
}

std::string_view statusWord(CheckStatus status) {
  switch (status) {
    case CheckStatus::kOk:
      return "ok";
    case CheckStatus::kWarn:
      return "warn";
    case CheckStatus::kFail:
      return "fail";
  }
  return "";
}

// ordered_json writes keys in the order they were added, so the assignments below set the layout
// of the line.
std::string checkLine(const Check& check) {
  Json object;
  object["type"] = "check";
  object["name"] = check.name;
  object["status"] = statusWord(check.status);
  object["detail"] = check.detail;
  object["remedy"] = check.remedy.empty() ? Json(nullptr) : Json(check.remedy);
  // An indent of -1 keeps the object on one line. The replace handler writes U+FFFD for bytes that
  // are not valid UTF-8, say in a rule's name, where the default handler would throw.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string receiverCheckLine(const ReceiverRecord& receiver, const Check& check) {
  Json object;
  object["type"] = "receiver";
  // The receiver's own line is parsed back so that its fields appear here with the same names,
  // values and order. receiverLine must therefore give a JSON object, or parse throws.
  const Json listed = Json::parse(receiverLine(receiver));
  for (auto each = listed.begin(); each != listed.end(); ++each) {
    if (each.key() != "type") {
      object[each.key()] = each.value();
    }
  }
  // Set after the copy, these three come last in the line, and would overwrite a copied field of
  // the same name.
  object["status"] = statusWord(check.status);
  object["detail"] = check.detail;
  object["remedy"] = check.remedy.empty() ? Json(nullptr) : Json(check.remedy);
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

HostFacts readHostFacts() {
  HostFacts facts;
  facts.interfaces = hostInterfaces();
  facts.allReversePathFilter = reversePathFilter("all");
  // Tells a value that exists but could not be read from a host without the setting; filterChecks
  // warns of the first and is silent on the second.
  facts.reversePathFilterUnread = !facts.allReversePathFilter && hasReversePathFilter();
  if (facts.allReversePathFilter) {
    for (const HostInterface& each : facts.interfaces) {
      // An interface whose own value is not available gets no entry, and effectiveFilter then uses
      // all's for it.
      if (const auto value = reversePathFilter(each.name)) {
        facts.reversePathFilters.emplace_back(each.name, *value);
      }
    }
  }
  facts.firewall = firewallState();
  return facts;
}

// Call this once the port has been opened and listened on: listenCheck is told below that it is
// open. For a port that did not open, listenCheck has to be called directly with false.
std::vector<HeardCheck> heardChecks(std::span<const Sighting> heard,
                                    std::span<const HostInterface> interfaces,
                                    std::int32_t listenMs, std::int32_t receiveError) {
  std::vector<HeardCheck> checks;
  checks.reserve(heard.size() + 1);
  for (const Sighting& sighting : heard) {
    checks.push_back({receiverCheck(sighting, interfaces), sighting.record});
  }
  // The listen check comes after the receivers and carries no record, which is how heardCheckLine
  // knows to write it as a plain check.
  checks.push_back({listenCheck(heard.size(), listenMs, true, receiveError), std::nullopt});
  return checks;
}

std::string heardCheckLine(const HeardCheck& heard) {
  return heard.receiver ? receiverCheckLine(*heard.receiver, heard.check) : checkLine(heard.check);
}

}  // namespace ktu

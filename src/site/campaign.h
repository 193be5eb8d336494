// A campaign: one command over many receivers of a segment, from the first
// listening to the last target's end. It listens, resolves the targets,
// refuses what the rules refuse, asks its front end to confirm, works each
// target at its turn (the uploads one after another, or several at once
// with the fallback alone), settles the proofs in the targets' order and
// stops at a block boundary when asked. It prints nothing: it tells what
// happens through CampaignEvents and returns every target's end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/address-probe.h"
#include "link/endpoint.h"
#include "link/host-network.h"
#include "receiver/protocol.h"
#include "site/campaign-events.h"
#include "site/command.h"
#include "site/operations.h"
#include "site/report-watch.h"
#include "site/sightings.h"
#include "site/subnets.h"

namespace ktu {

inline constexpr std::size_t kMostAtOnce = 32;

struct CampaignOptions {
  Command command = Command::kList;
  // The targets: every receiver heard, or these, in the order given.
  bool all = false;
  std::vector<MacAddress> macs;
  std::chrono::milliseconds listenWindow{10000};  // for status reports
  std::int32_t timeoutMs = 10000;                 // the receive time-out of each reply
  bool dryRun = false;
  int retries = 0;                           // load
  std::optional<std::string> expectVersion;  // load
  bool skipCurrent = false;                  // load: not a target that reports expectVersion
  std::size_t atOnce = 1;                    // load: the targets uploaded at once
  std::span<const std::uint8_t> image;       // load: the caller's, alive for the run
  Ipv4Address newAddress{};                  // ip
  MacAddress newMac{};                       // mac
};

// Asks whether a host answers for an address: link/address-probe.h's
// probeAddress, or a test's stand-in.
using AddressProber = std::function<AddressProbe(
    std::uint32_t interfaceIndex, std::uint32_t ipv4Address, std::chrono::milliseconds wait)>;

// What the campaign works with; all of it the caller's, alive for the run.
struct CampaignSite {
  // Open on the tool's port, with the bound on each reply's whole wait.
  Endpoint& endpoint;
  // The endpoint below `endpoint`: the uploads at once share it.
  Endpoint& socketSide;
  // Fed with every report that `socketSide` receives.
  ReportWatch& reports;
  std::vector<HostInterface> interfaces;
  NeighbourForgetter forgetNeighbour;
  AddressProber probeAddress;       // none: ip probes nothing
  std::function<bool()> stopAsked;  // polled; none: only stop() stops
  // The seed of the loadSessions, drawn once the work begins; none: 0.
  std::function<std::uint32_t()> sessionSeed;
};

// Why ip's new address is refused before anything is heard: it is this
// PC's own, or the edge of one of its subnets.
struct NewAddressRefusal {
  enum class Cause { kThisHost, kSubnetEdge };
  Cause cause = Cause::kThisHost;
  SubnetEdge edge{};
};
std::optional<NewAddressRefusal> refusalOfNewAddress(const Ipv4Address& address,
                                                     std::span<const HostInterface> interfaces);

struct CampaignResult {
  // ip: refused before listening, and nothing else done.
  std::optional<NewAddressRefusal> newAddressRefused;
  std::size_t targets = 0;         // resolved: none when --all heard none
  std::vector<TargetEnding> ends;  // in the targets' order; fewer after a stop
};

class Campaign {
 public:
  Campaign(CampaignOptions options, CampaignSite site, CampaignEvents& events);
  ~Campaign();
  Campaign(const Campaign&) = delete;
  Campaign& operator=(const Campaign&) = delete;

  // The whole campaign. list listens for the whole window and ends no
  // target; status ends each target by what was heard.
  CampaignResult run();
  // From any thread: no further target begins, and an upload ends at its
  // next block.
  void stop() { stopped_ = true; }
  [[nodiscard]] bool stopping() const;

  // What the listening heard, for the front end's notes.
  [[nodiscard]] const Sightings& heard() const { return heard_; }
  [[nodiscard]] const CampaignOptions& options() const { return options_; }

 private:
  struct Entry;
  struct Pending;
  class AtOnce;

  void listen(bool untilEveryNamedIsHeard);
  std::vector<Entry> resolve();
  void checkNewAddress(std::vector<Entry>& entries);
  [[nodiscard]] CampaignPlan planOf(const std::vector<Entry>& entries) const;
  void confirm(std::vector<Entry>& entries);
  void workOneAfterAnother(std::vector<Entry>& entries);
  bool workTarget(Entry& entry);
  bool deliver(TargetEnding ending);
  bool settle(bool wait);
  bool report(TargetEnding& ending);
  // Whether anything is sent to the target: not refused, nor unworked.
  [[nodiscard]] static bool isWorked(const Entry& entry);
  [[nodiscard]] TargetEnding endingOf(const Entry& entry) const;
  [[nodiscard]] SiteWork siteWork(Endpoint& endpoint, bool reportsArriveElsewhere);
  [[nodiscard]] LoadOptions loadOptions() const;
  // The target at its turn, by the reports since listening: where it is
  // worked, or its end when refused there.
  std::variant<Sighting, TargetEnding> atItsTurn(const Entry& entry);
  // Works on the target as found at its turn; a load may end awaiting
  // its proof.
  std::variant<TargetEnding, Pending> workOn(const Entry& entry, const Sighting& target,
                                             Endpoint& endpoint, SessionGenerator& sessions,
                                             bool reportsArriveElsewhere);
  UploadEvents uploadEvents(const Sighting& target);
  TargetEnding endingOfOutcome(const Entry& entry, const Sighting& target,
                               OperationOutcome outcome) const;

  CampaignOptions options_;
  CampaignSite site_;
  CampaignEvents& events_;
  Sightings heard_;
  std::optional<SessionGenerator> sessions_;  // from the work's start
  std::vector<Subnet> subnets_;
  std::atomic<bool> stopped_ = false;
  bool carriedStop_ = false;  // the front end said stop
  bool cutShort_ = false;     // a stop ended it before its targets were worked
  std::size_t malformed_ = 0;
  std::vector<MacAddress> partial_;
  std::vector<TargetEnding> ends_;
  std::vector<Pending> unreported_;  // in the targets' order
};

}  // namespace ktu

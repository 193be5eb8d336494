// ktu-fleet's rendering of a campaign's events: the list table, a line
// per target, the JSON objects, the log's records, the progress, the
// question before a change, and the counts behind the summary.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "fleet/address-holders.h"
#include "fleet/audit-log.h"
#include "fleet/command-line.h"
#include "fleet/image.h"
#include "fleet/outcome.h"
#include "fleet/program.h"
#include "fleet/progress.h"
#include "records/target-records.h"
#include "site/campaign.h"

namespace ktu::fleet {

// The options of the campaign that the command line asks for.
CampaignOptions campaignOptionsOf(const Settings& settings, std::span<const std::uint8_t> image);

class CampaignOutput final : public CampaignEvents {
 public:
  // All of it the caller's, alive as long as this. `log`: null without
  // --log; `plan`: load's, else null.
  CampaignOutput(const Settings& settings, const CampaignOptions& options, FleetContext& context,
                 AuditLog* log, const UploadPlan* plan, ProgressReport& progress);

  // The campaign whose events these are, for what it heard.
  void watch(Campaign& campaign) { campaign_ = &campaign; }

  void receiverHeard(const Sighting& sighting, SightingChange change,
                     const Ipv4Address& source) override;
  void planned(const CampaignPlan& plan) override;
  bool confirm(const CampaignPlan& plan) override;
  Begin targetBegun(const CampaignTarget& target) override;
  void targetProgress(const TargetProgress& progress) override;
  Carry targetEnded(const TargetEnding& ending) override;
  void warning(const CampaignWarning& warning) override;
  void campaignEnded(const CampaignEnding& ending) override;

  // The list's lines after the listening; its exit status.
  int endList();
  // The JSON summary of status; the summary of the other commands, and
  // the status of either.
  int endStatus();
  int endWork();
  // Where the text for people goes: standard output, or with --json
  // standard error.
  std::ostream& text() { return text_; }
  // A stop asked from outside; safe to call from any thread.
  [[nodiscard]] bool stopAsked() const;

 private:
  [[nodiscard]] std::string note(const Sighting& sighting) const;
  void showReceiver(const ReceiverRecord& receiver, std::string_view note);
  // `text` whole on `stream`, between the progress's lines.
  void say(std::ostream& stream, const std::string& text);
  // Standard output that takes no more stops the campaign, as a stop asked
  // does.
  void stopWhenOutputFails();
  void summarize(std::size_t ok, std::size_t failed);
  // Logs, shows and counts one target's end; a record that could not be
  // logged fails its target. `causeSaid`: its error is on standard error
  // already, or is said once for all. Returns false when the log could not be
  // written: then no further target is worked.
  bool report(TargetRecord& record, TargetEnd end, Unworked unworked, bool causeSaid);
  void reportNotBegun(TargetRecord& record);
  void sayWhyStopped(std::span<const MacAddress> partial);
  [[nodiscard]] RecordFacts facts() const;

  const Settings& settings_;
  const CampaignOptions& options_;
  FleetContext& context_;
  AuditLog* log_;
  const UploadPlan* plan_;
  ProgressReport& progress_;
  std::ostream& text_;
  Campaign* campaign_ = nullptr;
  AddressBook sources_;  // the MACs heard from each address
  std::size_t malformed_ = 0;
  std::string notBegunError_;  // the log's, of the target that it refused
  std::vector<TargetEnd> ends_;
  std::size_t ok_ = 0;
  std::size_t failed_ = 0;
  std::size_t changed_ = 0;
  std::size_t retriedAlone_ = 0;
  std::size_t notBegun_ = 0;
  std::size_t current_ = 0;  // load --skip-current: ok, and sent nothing
  bool statusHeaderShown_ = false;
  // With --sort or --csv, the receivers shown once the listening is over.
  struct HeldReceiver {
    ReceiverRecord receiver;
    std::string note;
  };
  std::vector<HeldReceiver> held_;
  void showHeldReceivers();
  void printReceiver(const ReceiverRecord& receiver, std::string_view note);
};

}  // namespace ktu::fleet

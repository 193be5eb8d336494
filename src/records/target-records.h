// Each target's record, made from the campaign's events: the one that the
// text, the JSON objects and the log are made from, with its error worded.
// Every front end makes its records here, so that they say the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/json-lines.h"
#include "site/campaign-events.h"
#include "site/campaign.h"

namespace ktu {

// What a record says beyond the ending: the campaign's options and, for
// load, the image.
struct RecordFacts {
  const CampaignOptions& options;
  std::optional<ImageRecord> image;  // load only
};

// The record of a target before anything is done: its MAC and address.
TargetRecord recordOf(Command operation, const MacAddress& mac,
                      const std::optional<HeardReceiver>& heard);

// The target's record at its end.
TargetRecord recordOf(const TargetEnding& ending, const RecordFacts& facts);

// "10 s", "1.5 s", "0.25 s".
std::string secondsText(std::int32_t milliseconds);

}  // namespace ktu

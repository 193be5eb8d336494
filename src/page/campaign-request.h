// A request for a campaign, read as the command line reads its words: the
// same options, the same bounds and the same usage errors.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "page/campaign-door.h"
#include "site/campaign.h"

namespace ktu::page {

struct CampaignRequest {
  CampaignOptions options;  // without the image, and the windows at their defaults
  std::string image;        // load: the id /api/images gave
  bool confirm = false;
};

// The request, or the answer to a usage error: 400 with the command line's
// text.
std::variant<CampaignRequest, ApiAnswer> readCampaignRequest(std::string_view requestJson);

}  // namespace ktu::page

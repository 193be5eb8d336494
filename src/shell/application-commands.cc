#include "shell/application-commands.h"

#include <string_view>

#include "console/console.h"
#include "receiver/request-table.h"
#include "receiver/requests.h"
#include "shell/tool-endpoint.h"
#include "shell/tool-link.h"

namespace ktu {
namespace {

// The three commands differ only in these values: the request, and the
// line for a reply that says it was done and for any other.
struct ApplicationRequest {
  Request request;
  std::string_view whenDone;
  std::string_view otherwise;
};

constexpr ApplicationRequest kErase{Request::kErase, "Application Code Erased.\n",
                                    "Erase command verification error.\n"};
constexpr ApplicationRequest kEraseConfig{Request::kEraseConfig, "Configuration erased.\n",
                                          "Configuration erase failed.\n"};
constexpr ApplicationRequest kRun{Request::kRun, "Application running ...\n",
                                  "This Q41 has no application code installed.\n"};

void sendApplicationRequest(Console& console, const ApplicationRequest& command) {
  const RequestOutcome outcome = sendRequest(toolEndpoint(), selectedReceiver, command.request);
  if (!outcome.exchange.accepted()) {
    printExchangeFailure(console, outcome.exchange);
    return;
  }
  // A reply shorter than two bytes reads as code 0: done for run, not for
  // the erases.
  console.write(judgeReply(command.request, outcome.replyCode).done() ? command.whenDone
                                                                      : command.otherwise);
}

}  // namespace

void cmdErase(Console& console) {
  sendApplicationRequest(console, kErase);
}
void cmdEraseConfig(Console& console) {
  sendApplicationRequest(console, kEraseConfig);
}
void cmdRun(Console& console) {
  sendApplicationRequest(console, kRun);
}

}  // namespace ktu

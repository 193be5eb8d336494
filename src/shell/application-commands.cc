#include "shell/application-commands.h"

#include <string_view>

#include "console/console.h"
#include "receiver/protocol.h"
#include "receiver/requests.h"
#include "shell/tool-endpoint.h"
#include "shell/tool-link.h"

namespace ktu {
namespace {

// The three commands differ only in these values.
struct ApplicationRequest {
  RequestOutcome (*request)(Endpoint&, Receiver&);
  std::uint16_t testedCode;
  std::string_view whenEqual;
  std::string_view otherwise;
};

constexpr ApplicationRequest kErase{eraseApplication, REPLY_ERASED, "Application Code Erased.\n",
                                    "Erase command verification error.\n"};
constexpr ApplicationRequest kEraseConfig{eraseConfiguration, REPLY_CONFIG_ERASED,
                                          "Configuration erased.\n",
                                          "Configuration erase failed.\n"};
constexpr ApplicationRequest kRun{runApplication, REPLY_NO_APPLICATION,
                                  "This Q41 has no application code installed.\n",
                                  "Application running ...\n"};

void sendApplicationRequest(Console& console, const ApplicationRequest& command) {
  const RequestOutcome outcome = command.request(toolEndpoint(), selectedReceiver);
  if (!outcome.exchange.accepted()) {
    printExchangeFailure(console, outcome.exchange);
    return;
  }
  // A reply shorter than two bytes reads as code 0 and takes the other row.
  console.write(outcome.replyCode == command.testedCode ? command.whenEqual : command.otherwise);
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

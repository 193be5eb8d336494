/*
 * Sends the erase, erase-configuration and run requests and prints one of two texts for the reply.
 * Each command passes its own row of constants to one shared function, which hands the row's port
 * to the exchange, writes it as the two-byte payload too, and compares the reply's first word with
 * the row's code.
 */
#include "receiver/application-commands.h"

#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "link/datagram.h"
#include "link/exchange.h"
#include "receiver/protocol.h"

namespace ktu {
namespace {

// The three commands differ only in these values.
struct ApplicationRequest {
  std::uint16_t port;
  // Only this code selects whenEqual; any other, even one with a meaning of its own in the
  // protocol, selects otherwise.
  std::uint16_t testedCode;
  std::string_view whenEqual;
  std::string_view otherwise;
};

constexpr ApplicationRequest kErase{PORT_ERASE, REPLY_ERASED, "Application Code Erased.\n",
                                    "Erase command verification error.\n"};
constexpr ApplicationRequest kEraseConfig{PORT_ERASE_CONFIG, REPLY_CONFIG_ERASED,
                                          "Configuration erased.\n",
                                          "Configuration erase failed.\n"};
// The tested code reports a failure here, the reverse of the two erase rows: 8009 prints the first
// text, and any other code counts as running.
constexpr ApplicationRequest kRun{PORT_RUN, REPLY_NO_APPLICATION,
                                  "This Q41 has no application code installed.\n",
                                  "Application running ...\n"};

void sendApplicationRequest(Console& console, const ApplicationRequest& command) {
  Datagram request;
  Datagram reply;
  const auto length = static_cast<std::int32_t>(writeRequestCode(request.payload, command.port));
  if (sendRequest(console, reply, request, command.port, length) != 0) {
    return;  // the exchange has said why
  }
  // A reply shorter than two bytes reads as code 0 and takes the other row.
  console.write(replyCode(reply.payload, reply.received()) == command.testedCode
                    ? command.whenEqual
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

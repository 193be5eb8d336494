#include "shell/identity-commands.h"

#include <span>
#include <string_view>

#include "console/console.h"
#include "receiver/protocol.h"
#include "receiver/request-table.h"
#include "receiver/requests.h"
#include "shell/address-reader.h"
#include "shell/receiver-status.h"
#include "shell/tool-endpoint.h"
#include "shell/tool-link.h"

namespace ktu {
namespace {

// Reads all of `bytes`' numbers from the input. A short address is
// refused with `invalid` between line ends; a whole one is followed by a
// line end before anything is sent.
bool readWholeAddress(Console& console, int radix, char separator, std::span<std::uint8_t> bytes,
                      std::string_view invalid) {
  if (readAddressNumbers(console, radix, separator, bytes) != static_cast<int>(bytes.size())) {
    console.write("\n");
    console.write(invalid);
    console.write("\n");
    return false;
  }
  console.write("\n");
  return true;
}

}  // namespace

void cmdMac(Console& console) {
  MacAddress mac{};
  if (!readWholeAddress(console, 16, '-', mac, "Invalid MAC address.")) {
    return;
  }
  const RequestOutcome outcome =
      sendRequest(toolEndpoint(), selectedReceiver, Request::kSetMac, macArgument(mac));
  if (!outcome.exchange.accepted()) {
    printExchangeFailure(console, outcome.exchange);
    return;
  }
  // A reply shorter than two bytes reads as code 0: accepted, like any code
  // but the two refusals.
  if (const ReplyVerdict verdict = judgeReply(Request::kSetMac, outcome.replyCode);
      !verdict.done()) {
    switch (verdict.refusal) {
      case ReplyRefusal::kMacLocked:
        console.write("MAC address is write protected.\n");
        break;
      case ReplyRefusal::kMacRejected:
        // Worded as ever: the console texts are the tool's interface, and scripts match them.
        console.write("This not a valid Talvo MAC address.\n");
        break;
      case ReplyRefusal::kNoApplication:
      case ReplyRefusal::kDownloadFailed:
        break;  // no refusals of set-MAC: its row lists only the two above
    }
    return;
  }
  console.runSystemCommand(SystemCommand::kDeleteArpCache);
  cmdStatus(console);
}

void cmdIp(Console& console) {
  Ipv4Address address{};
  if (!readWholeAddress(console, 10, '.', address, "Invalid IP address.")) {
    return;
  }
  // Whoever answers becomes the receiver: receiverAddress is the address
  // its answer came from.
  const RequestOutcome outcome =
      sendRequest(toolEndpoint(), selectedReceiver, Request::kSetIp, addressArgument(address));
  if (!outcome.exchange.accepted()) {
    printExchangeFailure(console, outcome.exchange);
    console.write("\nFailed to change IP address.\n");
    return;
  }
  cmdStatus(console);
}

}  // namespace ktu

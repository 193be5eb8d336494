#include "shell/receiver-status.h"

#include <string>

#include "console/console.h"
#include "receiver/discovery.h"
#include "receiver/protocol.h"
#include "shell/tool-endpoint.h"
#include "shell/tool-link.h"

namespace ktu {
namespace {

// Any host on the segment can send a report, so its texts must not reach
// the terminal as control sequences. Bytes from 0x80 up stay as they are:
// a real receiver's text shows as it always has.
void appendShown(std::string& text, std::string_view received) {
  for (const char byte : received) {
    const auto value = static_cast<unsigned char>(byte);
    text += value < 0x20 || value == 0x7F ? '?' : byte;
  }
}

}  // namespace

int discoverReceiver(Console& console, std::int32_t receiveTimeoutMs) {
  if (const std::int32_t error = openLink(TOOL_PORT, receiveTimeoutMs); error != 0) {
    console.write("Cannot Create Socket = " + std::to_string(error) + "\n");
    return 1;
  }
  Datagram report;
  while (awaitReply(console, report, PORT_STATUS) != 0) {
    console.write("No Q41s were detected on this LAN.\n");
  }
  // Its sender, its MAC and the way back to it.
  selectedReceiver = receiverOfReport(toolEndpoint(), report);
  printStatusReport(console, report);
  // Not reported, not repeated.
  static_cast<void>(broadcastSelection(toolEndpoint(), selectedReceiver));
  return 0;
}

void cmdStatus(Console& console) {
  Datagram report;
  if (isSocketError(receiveDatagram(report))) {
    console.write("Q41 status not received.\n");
    return;
  }
  // Only the selected receiver's reports show the way back to it.
  if (report.peerAddress == receiverAddress) {
    takeSendPathFrom(report);
  }
  printStatusReport(console, report);
}

void printStatusReport(Console& console, const Datagram& report) {
  const StatusReport fields = readStatusReport(report.payload, report.received());
  std::string text;
  text.reserve(256);
  text += "\n Bootloader Firmware:  ";
  appendShown(text, fields.bootloaderVersion);
  text += "\n";
  if (fields.applicationVersion.empty()) {
    text += "Application Firmware:  Not installed.\n";
  } else {
    text += "Application Firmware:  ";
    appendShown(text, fields.applicationVersion);
    text += "\n";
  }
  text += "         Receiver IP:  ";
  text += dottedDecimal(fields.ipAddress);
  receiverMac = fields.macAddress;
  text += "\n        Receiver MAC:  ";
  text += hyphenatedHex(fields.macAddress);
  text += "\n     Download status:  " + std::to_string(fields.downloadStatus) + "\n";
  console.write(text);
}

}  // namespace ktu

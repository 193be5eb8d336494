/*
 * Turns a received status report into a receiver record, whose MAC and learnt send path then carry
 * the selection broadcast.
 */
#include "receiver/discovery.h"

#include "receiver/protocol.h"

namespace ktu {

ExchangeResult awaitStatusReport(Endpoint& endpoint, Datagram& report,
                                 std::optional<Ipv4Address> from) {
  return awaitDatagram(endpoint, report, PORT_STATUS, from);
}

Receiver receiverOfReport(Endpoint& endpoint, const Datagram& report) {
  Receiver receiver;
  // The datagram's source address is used, not the IP field inside the report. A report cut short
  // leaves the missing MAC bytes zero.
  receiver.address = report.peerAddress;
  receiver.mac = readStatusReport(report.payload, report.received()).macAddress;
  learnSendPath(endpoint, report, receiver.path);
  return receiver;
}

std::int32_t broadcastSelection(Endpoint& endpoint, const Receiver& receiver) {
  Datagram selection;
  selection.peerPort = PORT_SELECT;
  selection.length = static_cast<std::int32_t>(writeMacMessage(selection.payload, receiver.mac));
  return endpoint.broadcast(selection, receiver.path);
}

}  // namespace ktu

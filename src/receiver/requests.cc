/*
 * Sends one request to a receiver and hands back what came of it, leaving the reply code unjudged.
 * sendRequest takes the request's row, has writeRequest fill the payload that the row names, and
 * lets the row's delivery choose between an exchange with the receiver alone and a broadcast. Both
 * ways end in the same reading of the reply.
 */
#include "receiver/requests.h"

#include "link/datagram.h"

namespace ktu {

std::size_t writeRequest(std::span<std::uint8_t> payload, Request request,
                         const RequestArguments& arguments) {
  const RequestRow& row = rowOf(request);
  switch (row.payload) {
    case Payload::kOwnPort:
      return writeRequestCode(payload, row.port);
    case Payload::kMacAddress:
      return writeMacMessage(payload, arguments.mac);
    case Payload::kIpv4Address:
      return writeSetIpMessage(payload, arguments.address);
    case Payload::kFirmwareBlock:
      return writeFirmwareBlock(payload, arguments.loadSession, arguments.blockSequence,
                                arguments.data);
  }
  return 0;
}

RequestOutcome sendRequest(Endpoint& endpoint, Receiver& receiver, Request request,
                           const RequestArguments& arguments) {
  const RequestRow& row = rowOf(request);
  Datagram message;
  Datagram reply;
  const auto length = static_cast<std::int32_t>(writeRequest(message.payload, request, arguments));
  RequestOutcome outcome;
  switch (row.delivery) {
    case Delivery::kToReceiver:
      outcome.exchange = exchangeRequest(endpoint, reply, message, receiver.address, receiver.path,
                                         row.port, length);
      break;
    case Delivery::kBroadcastAnyAnswers:
      message.peerPort = row.port;
      message.length = length;
      endpoint.discardQueued();  // as before every request: nothing queued is its answer
      // The result of the send is dropped; the outcome rests on the wait that follows.
      static_cast<void>(endpoint.broadcast(message, receiver.path));
      outcome.exchange = awaitDatagram(endpoint, reply, row.port);
      if (outcome.exchange.accepted()) {
        learnSendPath(endpoint, reply, receiver.path);
        // Later unicast requests through this Receiver go to the address that answered.
        receiver.address = reply.peerAddress;
      }
      break;
  }
  // Without an accepted reply the code stays 0, as a short reply also reads, so look at exchange
  // before replyCode.
  if (outcome.exchange.accepted()) {
    outcome.replyCode = replyCode(reply.payload, reply.received());
    outcome.answeredFrom = reply.peerAddress;
  }
  return outcome;
}

}  // namespace ktu

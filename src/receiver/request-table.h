// One row for each request that the tool sends a receiver and judges by
// its reply: the port it goes to, what its payload holds, and what each
// reply code says of it. Both front ends read their verdicts from here, so
// a code means the same in ktu and in ktu-fleet; each gives them its own
// words, in a switch with no default, so that the compiler names every
// place a new row must reach.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "receiver/protocol.h"

namespace ktu {

enum class Request { kErase, kEraseConfig, kRun, kSetMac, kSetIp, kLoadBlock };

// What goes in the request's payload.
enum class Payload {
  kOwnPort,        // the request's port number, as one word
  kMacAddress,     // the six MAC bytes
  kIpv4Address,    // the four address bytes
  kFirmwareBlock,  // a block header and up to BLOCK_SIZE bytes of image
};

// Where the request goes and whose answer counts.
enum class Delivery {
  kToReceiver,  // unicast to the receiver's address; only it may answer
  // Broadcast by the receiver's path, after dropping what is queued; the
  // answer may come from any host: a receiver answers set-IP from its old
  // address, before it moves or when it refuses the new one.
  kBroadcastAnyAnswers,
};

// How the codes outside the refusals are read.
enum class SuccessRule {
  kOnlyListed,       // done only on a code of successCodes; any other is no confirmation
  kAnyButRefusals,   // done on any code that is no refusal, a short reply's 0 among them
  kAnyAnswerIsDone,  // the answer is no verdict: what follows it is the check
};

// Why a receiver refused, when its code says so.
enum class ReplyRefusal {
  kMacLocked,       // 8007: the MAC address is write protected
  kMacRejected,     // 8011: not a MAC address of the receiver's maker
  kNoApplication,   // 8009: there is no application to run
  kDownloadFailed,  // 8002 to 8006, 8012, 8013
};

struct RefusingCode {
  std::uint16_t code;
  ReplyRefusal refusal;
};

struct RequestRow {
  Request request;
  std::uint16_t port;
  Payload payload;
  Delivery delivery;
  SuccessRule rule;
  std::span<const std::uint16_t> successCodes;  // kOnlyListed: the codes that say done
  std::span<const RefusingCode> refusals;
};

namespace request_codes {
inline constexpr std::array<std::uint16_t, 1> kErased{REPLY_ERASED};
inline constexpr std::array<std::uint16_t, 1> kConfigErased{REPLY_CONFIG_ERASED};
inline constexpr std::array<std::uint16_t, 2> kBlockTaken{REPLY_BLOCK_OK, REPLY_LOAD_COMPLETE};
inline constexpr std::array<RefusingCode, 1> kRunRefusals{
    {{REPLY_NO_APPLICATION, ReplyRefusal::kNoApplication}}};
inline constexpr std::array<RefusingCode, 2> kMacRefusals{
    {{REPLY_MAC_LOCKED, ReplyRefusal::kMacLocked},
     {REPLY_MAC_REJECTED, ReplyRefusal::kMacRejected}}};
inline constexpr std::array<RefusingCode, 7> kBlockRefusals{{
    {8002, ReplyRefusal::kDownloadFailed},
    {8003, ReplyRefusal::kDownloadFailed},
    {8004, ReplyRefusal::kDownloadFailed},
    {8005, ReplyRefusal::kDownloadFailed},
    {8006, ReplyRefusal::kDownloadFailed},
    {8012, ReplyRefusal::kDownloadFailed},
    {8013, ReplyRefusal::kDownloadFailed},
}};
}  // namespace request_codes

// In the order of Request, so that a request's row is kRequestTable[its number].
inline constexpr auto kRequestTable = std::to_array<RequestRow>({
    {Request::kErase,
     PORT_ERASE,
     Payload::kOwnPort,
     Delivery::kToReceiver,
     SuccessRule::kOnlyListed,
     request_codes::kErased,
     {}},
    {Request::kEraseConfig,
     PORT_ERASE_CONFIG,
     Payload::kOwnPort,
     Delivery::kToReceiver,
     SuccessRule::kOnlyListed,
     request_codes::kConfigErased,
     {}},
    {Request::kRun,
     PORT_RUN,
     Payload::kOwnPort,
     Delivery::kToReceiver,
     SuccessRule::kAnyButRefusals,
     {},
     request_codes::kRunRefusals},
    {Request::kSetMac,
     PORT_SET_MAC,
     Payload::kMacAddress,
     Delivery::kToReceiver,
     SuccessRule::kAnyButRefusals,
     {},
     request_codes::kMacRefusals},
    {Request::kSetIp,
     PORT_SET_IP,
     Payload::kIpv4Address,
     Delivery::kBroadcastAnyAnswers,
     SuccessRule::kAnyAnswerIsDone,
     {},
     {}},
    {Request::kLoadBlock, PORT_LOAD_BLOCK, Payload::kFirmwareBlock, Delivery::kToReceiver,
     SuccessRule::kOnlyListed, request_codes::kBlockTaken, request_codes::kBlockRefusals},
});

// Whether `request` is one of Request's values. The switch has no default,
// and the build makes a missing case an error, so a new request cannot be
// left out of it.
constexpr bool isRequest(Request request) {
  switch (request) {
    case Request::kErase:
    case Request::kEraseConfig:
    case Request::kRun:
    case Request::kSetMac:
    case Request::kSetIp:
    case Request::kLoadBlock:
      return true;
  }
  return false;
}

static_assert(std::ranges::all_of(kRequestTable,
                                  [](const RequestRow& row) {
                                    return &row - kRequestTable.data() ==
                                           static_cast<std::ptrdiff_t>(row.request);
                                  }),
              "kRequestTable is in the order of Request");
// With the order above, a row for each request and no row beyond them:
// Request's values run from 0, one after another.
static_assert(std::ranges::all_of(kRequestTable,
                                  [](const RequestRow& row) { return isRequest(row.request); }) &&
                  !isRequest(static_cast<Request>(kRequestTable.size())),
              "kRequestTable has one row for each Request");

constexpr const RequestRow& rowOf(Request request) {
  return kRequestTable[static_cast<std::size_t>(request)];
}

// What one reply code says of a request.
struct ReplyVerdict {
  enum class End {
    kDone,
    kRefused,       // refusal says why
    kNotConfirmed,  // a code the request neither lists as done nor as a refusal
  };
  End end = End::kNotConfirmed;
  ReplyRefusal refusal = ReplyRefusal::kDownloadFailed;  // kRefused only

  [[nodiscard]] constexpr bool done() const { return end == End::kDone; }
};

constexpr ReplyVerdict judgeReply(Request request, std::uint16_t code) {
  const RequestRow& row = rowOf(request);
  for (const RefusingCode& refusing : row.refusals) {
    if (refusing.code == code) {
      return {ReplyVerdict::End::kRefused, refusing.refusal};
    }
  }
  switch (row.rule) {
    case SuccessRule::kOnlyListed:
      return {std::ranges::find(row.successCodes, code) != row.successCodes.end()
                  ? ReplyVerdict::End::kDone
                  : ReplyVerdict::End::kNotConfirmed};
    case SuccessRule::kAnyButRefusals:
    case SuccessRule::kAnyAnswerIsDone:
      return {ReplyVerdict::End::kDone};
  }
  return {};
}

// 8002 to 8006, 8012 and 8013 say that a download failed.
constexpr bool isDownloadFailure(std::uint16_t code) {
  const ReplyVerdict verdict = judgeReply(Request::kLoadBlock, code);
  return verdict.end == ReplyVerdict::End::kRefused &&
         verdict.refusal == ReplyRefusal::kDownloadFailed;
}

// Whether an upload's replies say that the receiver took the image: every
// block's reply done, and the last one 8001. `codes` holds one reply per
// block answered; an upload that stopped early has fewer than `blocks`.
constexpr bool uploadSucceeds(std::span<const std::uint16_t> codes, std::size_t blocks) {
  if (blocks == 0 || codes.size() != blocks) {
    return false;
  }
  return std::ranges::all_of(
             codes,
             [](std::uint16_t code) { return judgeReply(Request::kLoadBlock, code).done(); }) &&
         codes.back() == REPLY_LOAD_COMPLETE;
}

}  // namespace ktu

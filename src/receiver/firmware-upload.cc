#include "receiver/firmware-upload.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

#include "link/datagram.h"
#include "link/exchange.h"
#include "receiver/image-file.h"
#include "receiver/protocol.h"
#include "receiver/request-table.h"
#include "receiver/requests.h"

namespace ktu {

UploadOutcome uploadFirmware(Endpoint& endpoint, Receiver& receiver,
                             std::span<const std::uint8_t> image, std::uint16_t loadSession,
                             const BlockReplyHandler& onBlockReply) {
  UploadOutcome outcome;
  const std::size_t blocks = (image.size() + BLOCK_SIZE - 1) / BLOCK_SIZE;
  outcome.replyCodes.reserve(blocks);
  Datagram request;
  Datagram reply;
  std::uint16_t blockSequence = 0;
  for (std::size_t offset = 0; offset < image.size(); offset += BLOCK_SIZE, ++blockSequence) {
    const auto data = image.subspan(offset, std::min(BLOCK_SIZE, image.size() - offset));
    const auto length = static_cast<std::int32_t>(writeRequest(
        request.payload, Request::kLoadBlock, blockArguments(loadSession, blockSequence, data)));
    outcome.exchange = exchangeRequest(endpoint, reply, request, receiver.address, receiver.path,
                                       rowOf(Request::kLoadBlock).port, length);
    if (!outcome.exchange.accepted()) {
      outcome.end = UploadOutcome::End::kExchangeFailed;
      return outcome;
    }
    const std::uint16_t code = replyCode(reply.payload, reply.received());
    outcome.lastReplyCode = code;
    outcome.replyCodes.push_back(code);
    // The rule over all the replies, once they are all in.
    outcome.lastBlockConfirmed =
        offset + data.size() == image.size() && uploadSucceeds(outcome.replyCodes, blocks);
    const UploadStep step = onBlockReply ? onBlockReply(blockSequence, code) : UploadStep::kGoOn;
    // 8001 before the last block stops nothing: the blocks that remain
    // still go out.
    if (const ReplyVerdict verdict = judgeReply(Request::kLoadBlock, code); !verdict.done()) {
      outcome.end = verdict.end == ReplyVerdict::End::kRefused ? UploadOutcome::End::kDownloadFailed
                                                               : UploadOutcome::End::kUnknownReply;
      return outcome;
    }
    // After the last block there is nothing left to stop.
    if (step == UploadStep::kStop && offset + data.size() < image.size()) {
      outcome.end = UploadOutcome::End::kStopped;
      return outcome;
    }
  }
  return outcome;
}

// Opened before the name is checked, so a missing file always reads as
// missing, whatever its name; its type is looked at once the name passes.
// The file is closed again before returning.
ImageRead readImage(const std::string& name, std::span<std::uint8_t> buffer, std::size_t& size) {
  if (name.find('\0') != std::string::npos) {
    return ImageRead::kCannotOpen;  // no such path can exist
  }
  const File file = openImageFile(name);
  if (!file) {
    return ImageRead::kCannotOpen;
  }
  if (!isImageName(name)) {
    return ImageRead::kInvalidType;
  }
  if (!isRegularFile(file.get())) {
    return ImageRead::kReadError;
  }
  // One read into a buffer one byte larger than the largest image: a read
  // that fills it has not met the end of the file.
  size = std::fread(buffer.data(), 1, buffer.size(), file.get());
  if (std::feof(file.get()) == 0 || std::ferror(file.get()) != 0) {
    return ImageRead::kReadError;
  }
  return ImageRead::kRead;
}

}  // namespace ktu

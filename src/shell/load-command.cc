#include "shell/load-command.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "console/console.h"
#include "receiver/firmware-upload.h"
#include "receiver/protocol.h"
#include "shell/tool-endpoint.h"
#include "shell/tool-link.h"

namespace ktu {
namespace {

// Said after the receiver's own words when a reply was taken for a block it
// did not answer: whatever the codes said, the receiver may hold another
// image than the one sent.
constexpr const char* OUT_OF_STEP_TEXT =
    " Replies out of step with the blocks: the image may be incomplete; load it again.\n";

// The upload with its progress: a dot for each block taken, a line when
// the receiver says the download is complete, each as its reply comes;
// then the line of whatever stopped it.
void uploadImage(Console& console, std::span<const std::uint8_t> image) {
  const std::uint16_t loadSession = uploadClock().beginUpload();
  console.write("\n Loading ");
  const UploadOutcome outcome =
      uploadFirmware(toolEndpoint(), selectedReceiver, image, loadSession,
                     [&console](std::size_t /*blockIndex*/, std::uint16_t code) {
                       if (code == REPLY_BLOCK_OK) {
                         console.write(".");
                       } else if (code == REPLY_LOAD_COMPLETE) {
                         console.write(" Download complete.\n");  // blocks that remain still go out
                       }
                       return UploadStep::kGoOn;
                     });
  switch (outcome.end) {
    case UploadOutcome::End::kAllBlocksSent:
      if (!outcome.repliesInStep()) {
        console.write(OUT_OF_STEP_TEXT);
      }
      return;
    case UploadOutcome::End::kStopped:           // ktu's handler never stops the upload
    case UploadOutcome::End::kRepliesOutOfStep:  // nor for replies out of step
      return;
    case UploadOutcome::End::kExchangeFailed:
      printExchangeFailure(console, outcome.exchange);
      console.write(" Q41 timeout error.\n");
      return;
    case UploadOutcome::End::kDownloadFailed:
      console.write(" Download failed: " + std::to_string(outcome.lastReplyCode.value_or(0)) +
                    "\n");
      return;
    case UploadOutcome::End::kUnknownReply:
      // "Uknown" stays: the console texts are the tool's interface, and scripts match them.
      console.write(" Uknown message reply: " + std::to_string(outcome.lastReplyCode.value_or(0)) +
                    "\n");
      return;
  }
}

}  // namespace

// Every upload of the program begins in a second of its own.
UploadClock& uploadClock() {
  static UploadClock clock;
  return clock;
}

void cmdLoad(Console& console) {
  const Console::Word name = console.readWord(FILE_NAME_LIMIT);
  if (name.kind == Console::Word::Kind::kEnd) {
    return;  // the shell sees the end of input next and ends the program
  }
  if (name.kind == Console::Word::Kind::kTooLong) {
    console.write("File name too long: " + name.text + "... (at most " +
                  std::to_string(FILE_NAME_LIMIT) + " characters)\n");
    return;
  }
  auto image = std::make_unique<std::array<std::uint8_t, IMAGE_LIMIT>>();
  std::size_t size = 0;
  switch (readImage(name.text, *image, size)) {
    case ImageRead::kCannotOpen:
      console.write("Can't open: " + name.text + "\n");
      return;
    case ImageRead::kInvalidType:
      console.write("Invalid file type: " + name.text + "\n");
      return;
    case ImageRead::kReadError:
      console.write("Error reading file: " + name.text + "\n");
      return;
    case ImageRead::kRead:
      uploadImage(console, std::span<const std::uint8_t>(image->data(), size));
      return;
  }
}

}  // namespace ktu

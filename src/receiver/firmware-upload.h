// A firmware image: read from its file, and sent to a receiver block by
// block.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/endpoint.h"
#include "link/exchange.h"
#include "receiver/receiver.h"

namespace ktu {

// The image buffer; an image must leave one byte of it unused, so 65535
// bytes is the largest that passes.
inline constexpr std::size_t IMAGE_LIMIT = 65536;
inline constexpr std::size_t FILE_NAME_LIMIT = 99;

// The generator that draws loadSession: seeded with the time in whole
// seconds, it yields 0 to 32767 on every platform, unlike the C library's
// rand(), whose range differs between platforms.
class SessionGenerator {
 public:
  explicit constexpr SessionGenerator(std::uint32_t seed) : state_(seed) {}
  constexpr std::uint16_t next() {
    state_ = state_ * 214013U + 2531011U;
    return static_cast<std::uint16_t>((state_ >> 16U) & 0x7FFFU);
  }

 private:
  std::uint32_t state_;
};

constexpr std::uint16_t drawLoadSession(std::time_t now) {
  return SessionGenerator(static_cast<std::uint32_t>(now)).next();
}

// Draws the loadSession of each upload from the time it begins, so that no
// two uploads share one: an upload that would begin within the second the
// one before it began waits for the next second. With one session, a late
// copy of the first upload's block is taken by the receiver as the
// second's.
class UploadClock {
 public:
  using Now = std::function<std::time_t()>;
  using Pause = std::function<void(std::chrono::milliseconds)>;

  UploadClock(Now now, Pause pause) : now_(std::move(now)), pause_(std::move(pause)) {}
  // The system's clock, with a real sleep.
  UploadClock();

  std::uint16_t beginUpload();

 private:
  Now now_;
  Pause pause_;
  std::optional<std::time_t> lastBegan_;
};

// Whether load takes a file of this name. ".bin" may stand anywhere in it
// ("fw.bin.old" loads) and only in lower case ("FW.BIN" does not), both on
// purpose: names that loaded before load now, and no others.
constexpr bool isImageName(std::string_view name) {
  return name.find(".bin") != std::string_view::npos;
}

enum class ImageRead { kRead, kCannotOpen, kInvalidType, kReadError };

// Reads the file `name` whole into `buffer`, and its length into `size`.
// Opened before the name is checked, so a missing file always reads as
// missing, whatever its name; a name without ".bin" is kInvalidType. A file
// that fills the buffer is too large (kReadError): pass IMAGE_LIMIT bytes.
ImageRead readImage(const std::string& name, std::span<std::uint8_t> buffer, std::size_t& size);

// What the caller of the upload says after each block's reply.
enum class UploadStep { kGoOn, kStop };

// Called once a block's reply has been accepted, with the block's index
// (from 0) and the reply's code, before the next block goes; kStop ends the
// upload there.
using BlockReplyHandler =
    std::function<UploadStep(std::size_t blockIndex, std::uint16_t replyCode)>;

// How an upload treats replies out of step with its blocks. A reply names
// no block and no session: a reply from the receiver's load port that
// comes when no block awaits one (drained before a block is sent, or come
// just after the last block's reply) shows that a reply was taken for a
// block it did not answer, unless it is a second copy of the reply taken
// last, which a duplicating network delivers. Then the receiver may hold
// other blocks than those answered.
struct StepCheck {
  // Ends the upload at the first sign (kRepliesOutOfStep), so that it can
  // start again; otherwise it goes on and the outcome tells.
  bool stopWhenOutOfStep = false;
  // How long after the last block's reply late replies are looked for:
  // twice the slowest reply of the upload and this much more.
  std::chrono::milliseconds lateReplyMargin{20};
  std::chrono::milliseconds lateReplyLimit{500};
  // Waits before that look; empty: a real sleep.
  std::function<void(std::chrono::milliseconds)> pause;
  // Called once the last block's reply is taken, before the look: what
  // arrives from then on came after the upload.
  std::function<void()> lastReplyTaken;
};

struct UploadOutcome {
  enum class End {
    kAllBlocksSent,     // every block went, and every reply was 8000 or 8001
    kDownloadFailed,    // a reply said the download failed (a refusal of kLoadBlock)
    kUnknownReply,      // a reply with a code the upload does not know
    kExchangeFailed,    // a block's reply did not come
    kStopped,           // the handler said stop with blocks still to go
    kRepliesOutOfStep,  // stopWhenOutOfStep: replies out of step with the blocks
  };
  End end = End::kAllBlocksSent;
  ExchangeResult exchange;  // kExchangeFailed: how the wait ended
  // The code of the last reply accepted; none before the first.
  std::optional<std::uint16_t> lastReplyCode;
  // One code a block answered, in the order sent.
  std::vector<std::uint16_t> replyCodes;
  // The receiver took the image: uploadSucceeds over replyCodes, every
  // block answered as done and the last with 8001.
  bool lastBlockConfirmed = false;
  // Replies from the load port that came when no block awaited one, and
  // were no copy of the reply taken before them.
  std::size_t strayReplies = 0;
  // Blocks sent before the first of them was seen.
  std::size_t blocksSentAtFirstStray = 0;

  // Whether every reply taken can be trusted to answer its own block:
  // false when replies were out of step, whatever their codes said.
  [[nodiscard]] bool repliesInStep() const { return strayReplies == 0; }
  // The receiver took the whole image, as far as its replies can tell.
  [[nodiscard]] bool confirmedInStep() const {
    return end == End::kAllBlocksSent && lastBlockConfirmed && repliesInStep();
  }
};

// Sends `image` to `receiver` in blocks of BLOCK_SIZE bytes under
// `loadSession`, each once, each after the reply to the one before. An 8001
// before the last block stops nothing: the blocks that remain still go
// out. Stops at a failed exchange, a download failure code or an unknown
// code, or where the handler says stop: then the receiver holds part of the
// image. An empty image sends nothing. Each accepted reply updates
// receiver.path. Replies out of step are looked for as `check` says;
// whatever is drained before a block is shown to the endpoint's own
// drain (discardQueuedShowing) as usual.
UploadOutcome uploadFirmware(Endpoint& endpoint, Receiver& receiver,
                             std::span<const std::uint8_t> image, std::uint16_t loadSession,
                             const BlockReplyHandler& onBlockReply, const StepCheck& check = {});

}  // namespace ktu

// Collects an uploaded image from its firmware blocks. A block must continue
// the image: the session stays the same and the sequence counts from 0
// without a gap or a repeat. One that does not is refused, as a careful
// receiver refuses it, or, when lenient, taken and noted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "receiver/protocol.h"
#include "wire-log.h"

namespace q41sim {

class ImageCollector {
 public:
  // `imageFile`: where the image so far is written after every block; empty
  // for none.
  // `imagesFolder`: where each image is written whole once its last block
  // is taken, as N.bin from 1; empty for none.
  ImageCollector(std::string imageFile, bool lenient, WireLog& log, std::string imagesFolder = {})
      : imageFile_(std::move(imageFile)),
        imagesFolder_(std::move(imagesFolder)),
        lenient_(lenient),
        log_(log) {}

  // kLast: the block is the image's last, one with fewer than BLOCK_SIZE
  // data bytes, since no field marks the end.
  enum class Verdict { kTaken, kLast, kRefused };

  // Takes one block. Sequence 0 starts a new image; so does a new session
  // when lenient. A refused block changes nothing.
  Verdict take(const ktu::BlockHeader& header, std::span<const std::uint8_t> data);

  [[nodiscard]] std::vector<std::uint8_t> image() const;

 private:
  void restart(std::uint16_t session);
  void writeImageFile() const;
  void writeFinished();
  void write(const std::string& path) const;

  std::string imageFile_;
  std::string imagesFolder_;
  std::uint64_t finished_ = 0;
  bool lenient_;
  WireLog& log_;
  std::optional<std::uint16_t> session_;
  std::uint32_t expectedSequence_ = 0;
  // By block sequence; a block that never came stays empty.
  std::vector<std::vector<std::uint8_t>> blocks_;
};

}  // namespace q41sim

// Collects an uploaded image from its firmware blocks, and notes every block
// that breaks the rules of an upload: the session must stay the same and the
// sequence must count from 0 without a gap.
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
  ImageCollector(std::string imageFile, WireLog& log)
      : imageFile_(std::move(imageFile)), log_(log) {}

  // Takes one block. A new session, or sequence 0, starts a new image.
  // Returns true when the block is the image's last: one with fewer than
  // BLOCK_SIZE data bytes, since no field marks the end.
  bool take(const ktu::BlockHeader& header, std::span<const std::uint8_t> data);

  [[nodiscard]] std::vector<std::uint8_t> image() const;

 private:
  void restart(std::uint16_t session);
  void writeImageFile() const;

  std::string imageFile_;
  WireLog& log_;
  std::optional<std::uint16_t> session_;
  std::uint32_t expectedSequence_ = 0;
  // By block sequence; a block that never came stays empty.
  std::vector<std::vector<std::uint8_t>> blocks_;
};

}  // namespace q41sim

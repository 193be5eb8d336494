// load's image: read and checked before anything is sent, and the plan
// shown before the first block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fleet/sha256.h"
#include "receiver/protocol.h"

namespace ktu::fleet {

// ktu's limit: the image buffer keeps one byte unused.
inline constexpr std::size_t kLargestImage = 65535;

struct ImageFile {
  std::vector<std::uint8_t> bytes;
  std::string error;  // empty when read; else the one line saying why not
};

// Reads the whole image with ktu's rules: the file must open, its name hold
// ".bin", and it must end within 65535 bytes; an empty one is refused too,
// as there would be nothing to upload.
ImageFile readImageFile(const std::string& path);

constexpr std::size_t blockCount(std::size_t bytes) {
  return (bytes + BLOCK_SIZE - 1) / BLOCK_SIZE;
}

struct UploadPlan {
  std::string name;
  std::size_t bytes = 0;
  std::size_t blocks = 0;
  std::string sha256;  // lower-case hexadecimal
};

// Empty `error`: the plan is good. Else the digest could not be made.
struct PlannedUpload {
  UploadPlan plan;
  std::string error;
};
PlannedUpload planUpload(const std::string& name, std::span<const std::uint8_t> image);

// "fw.bin: 2048 bytes, 2 blocks of 1024, SHA-256 3a7b...\n"
std::string planText(const UploadPlan& plan);

}  // namespace ktu::fleet

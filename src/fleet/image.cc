#include "fleet/image.h"

#include <cerrno>
#include <cstring>

#include "fleet/text-output.h"
#include "receiver/firmware-upload.h"

namespace ktu::fleet {

// ktu's reader, so that both programs take and refuse the same files; the
// words are this program's own.
ImageFile readImageFile(const std::string& path) {
  ImageFile image;
  // One byte more than the largest image: a read that fills the buffer
  // has not met the end of the file.
  image.bytes.resize(kLargestImage + 1);
  std::size_t size = 0;
  switch (readImage(path, image.bytes, size)) {
    case ImageRead::kCannotOpen:
      image.error = "cannot open the image " + path + ": " + std::strerror(errno);
      break;
    case ImageRead::kInvalidType:
      image.error = "the image " + path + " has no \".bin\" in its name";
      break;
    case ImageRead::kReadError:
      image.error =
          size == image.bytes.size()
              ? "the image " + path + " is larger than " + std::to_string(kLargestImage) + " bytes"
              : "cannot read the image " + path + ": not a regular file, or a read failed";
      break;
    case ImageRead::kRead:
      if (size == 0) {
        image.error = "the image " + path + " is empty: there is nothing to upload";
      }
      break;
  }
  image.bytes.resize(image.error.empty() ? size : 0);
  return image;
}

PlannedUpload planUpload(const std::string& name, std::span<const std::uint8_t> image) {
  PlannedUpload planned;
  planned.plan.name = name;
  planned.plan.bytes = image.size();
  planned.plan.blocks = blockCount(image.size());
  const auto digest = sha256(image);
  if (!digest) {
    planned.error = "cannot compute the SHA-256 of the image " + name;
    return planned;
  }
  planned.plan.sha256 = lowerHex(*digest);
  return planned;
}

std::string planText(const UploadPlan& plan) {
  return printable(plan.name) + ": " + std::to_string(plan.bytes) + " bytes, " +
         std::to_string(plan.blocks) + (plan.blocks == 1 ? " block" : " blocks") + " of " +
         std::to_string(BLOCK_SIZE) + ", SHA-256 " + plan.sha256 + "\n";
}

}  // namespace ktu::fleet

#include "fleet/image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "receiver/firmware-upload.h"

namespace ktu::fleet {
namespace {

struct FileCloser {
  // Opened for reading only: a failed close loses nothing.
  void operator()(std::FILE* file) const { static_cast<void>(std::fclose(file)); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// The call point for the engine's image reader: this body follows ktu's
// readImage (src/receiver/firmware-upload.cc) until the engine exposes that
// function, and is then to be replaced by a call of it and the empty-image
// check below.
ImageFile readImageFile(const std::string& path) {
  ImageFile image;
  if (path.find('\0') != std::string::npos) {
    image.error = "cannot open the image " + path;
    return image;
  }
  const File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    image.error = "cannot open the image " + path + ": " + std::strerror(errno);
    return image;
  }
  if (!isImageName(path)) {
    image.error = "the image " + path + " has no \".bin\" in its name";
    return image;
  }
  // One byte more than the largest image: a read that fills the buffer
  // has not met the end of the file.
  image.bytes.resize(kLargestImage + 1);
  const std::size_t size = std::fread(image.bytes.data(), 1, image.bytes.size(), file.get());
  if (std::ferror(file.get()) != 0) {
    image.error = "cannot read the image " + path;
  } else if (std::feof(file.get()) == 0) {
    image.error =
        "the image " + path + " is larger than " + std::to_string(kLargestImage) + " bytes";
  } else if (size == 0) {
    image.error = "the image " + path + " is empty: there is nothing to upload";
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
  planned.plan.sha256 = hexDigest(*digest);
  return planned;
}

std::string planText(const UploadPlan& plan) {
  return plan.name + ": " + std::to_string(plan.bytes) + " bytes, " + std::to_string(plan.blocks) +
         (plan.blocks == 1 ? " block" : " blocks") + " of " + std::to_string(BLOCK_SIZE) +
         ", SHA-256 " + plan.sha256 + "\n";
}

}  // namespace ktu::fleet

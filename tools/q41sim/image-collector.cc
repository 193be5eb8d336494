/*
 * Assembles an uploaded image from blocks kept by sequence number. take judges a block against the
 * session and the expected sequence, stores it, rewrites the running image file, and on a short
 * block also writes the numbered copy. Refusal comes before any change, so a refused block leaves
 * the collected image and its files alone.
 */
#include "image-collector.h"

#include <fstream>

namespace q41sim {

ImageCollector::Verdict ImageCollector::take(const ktu::BlockHeader& header,
                                             std::span<const std::uint8_t> data) {
  // Sequence 0 passes whatever the session, so an upload can start over at any time.
  const bool continues =
      header.blockSequence == 0 ||
      (session_ && header.loadSession == *session_ && header.blockSequence == expectedSequence_);
  if (!continues && !lenient_) {
    log_.note("block-refused session=" + std::to_string(header.loadSession) +
              " sequence=" + std::to_string(header.blockSequence) +
              " expected-sequence=" + std::to_string(expectedSequence_));
    return Verdict::kRefused;
  }
  if (!session_ || header.loadSession != *session_) {
    // A later block of another session gets here only when lenient. It empties the collection and
    // is then noted as a gap, since restart expects 0.
    if (session_ && header.blockSequence != 0) {
      log_.note("session-changed old=" + std::to_string(*session_) +
                " new=" + std::to_string(header.loadSession) +
                " sequence=" + std::to_string(header.blockSequence));
    }
    restart(header.loadSession);
  } else if (header.blockSequence == 0) {
    restart(header.loadSession);  // a second upload within the same second
  }
  if (header.blockSequence != expectedSequence_) {
    log_.note("sequence-gap session=" + std::to_string(header.loadSession) + " expected=" +
              std::to_string(expectedSequence_) + " got=" + std::to_string(header.blockSequence));
  }
  // After a gap the vector grows past the missing places: block 3 right after block 0 makes four
  // entries, 1 and 2 empty, and image() joins the rest without padding.
  if (blocks_.size() <= header.blockSequence) {
    blocks_.resize(std::size_t{header.blockSequence} + 1);
  }
  blocks_[header.blockSequence].assign(data.begin(), data.end());
  expectedSequence_ = std::uint32_t{header.blockSequence} + 1;
  writeImageFile();

  // An image that fills its blocks exactly ends only with a further block of no data.
  const bool last = data.size() < ktu::BLOCK_SIZE;
  if (last) {
    writeFinished();
    log_.note("image-complete session=" + std::to_string(header.loadSession) + " blocks=" +
              std::to_string(blocks_.size()) + " bytes=" + std::to_string(image().size()));
  }
  return last ? Verdict::kLast : Verdict::kTaken;
}

std::vector<std::uint8_t> ImageCollector::image() const {
  std::vector<std::uint8_t> whole;
  for (const auto& block : blocks_) {
    whole.insert(whole.end(), block.begin(), block.end());
  }
  return whole;
}

void ImageCollector::restart(std::uint16_t session) {
  session_ = session;
  expectedSequence_ = 0;
  blocks_.clear();
}

void ImageCollector::writeImageFile() const {
  if (!imageFile_.empty()) {
    write(imageFile_);
  }
}

void ImageCollector::writeFinished() {
  ++finished_;
  if (!imagesFolder_.empty()) {
    write(imagesFolder_ + "/" + std::to_string(finished_) + ".bin");
  }
}

void ImageCollector::write(const std::string& path) const {
  const std::vector<std::uint8_t> whole = image();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(whole.data()),
            static_cast<std::streamsize>(whole.size()));
  if (!out) {
    log_.note("image-file-error path=" + path);
  }
}

}  // namespace q41sim

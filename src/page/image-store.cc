/*
 * Checks images sent up by the page and keeps the newest few in memory, each under an id that a
 * campaign can name later. add() decodes the name, refuses what breaks a rule, lets
 * fleet::planUpload() judge the rest, and only then takes the lock to number and store the image.
 * find() takes the same lock, which guards both the queue and the id counter.
 */
#include "page/image-store.h"

#include <nlohmann/json.hpp>

#include "fleet/image.h"

namespace ktu::page {
namespace {

using Json = nlohmann::ordered_json;

ApiAnswer refusal(const std::string& error) {
  Json object;
  object["error"] = error;
  // The name may hold any bytes once decoded, %FF for one, and dump() throws on text that is not
  // UTF-8 unless told to replace it.
  return {400, object.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') {
    return digit - '0';
  }
  if (digit >= 'a' && digit <= 'f') {
    return digit - 'a' + 10;
  }
  if (digit >= 'A' && digit <= 'F') {
    return digit - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%') {
      // Both digits must be there: in "a%4" the escape starts at 1, and 1 + 2 reaches the size of
      // 3, so it is broken.
      if (i + 2 >= text.size()) {
        return std::nullopt;
      }
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) {
        return std::nullopt;
      }
      // "%41" gives 4 * 16 + 1 = 65, an "A". The loop's own step then passes the "%", and the 2
      // added below its digits.
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

ApiAnswer ImageStore::add(std::string_view encodedName, std::string body) {
  const std::optional<std::string> name = percentDecoded(encodedName);
  if (!name || name->empty()) {
    return refusal("the image needs its name: ?name=FILE.bin");
  }
  // The cast matters where char is signed: the byte 0xC3 of a UTF-8 name would be -61 there, below
  // 0x20, and the name refused.
  for (const char c : *name) {
    // A name, never a path: nothing on this PC is opened by it.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return refusal("the image name " +
                     Json(*name).dump(-1, ' ', false, Json::error_handler_t::replace) +
                     " is not a file's name");
    }
  }
  if (name->find(".bin") == std::string::npos) {
    return refusal("the image " + *name + " has no \".bin\" in its name");
  }
  // Size is checked before the bytes are copied into the image, so an oversized body costs no
  // second buffer.
  if (body.size() > fleet::kLargestImage) {
    return refusal("the image " + *name + " is larger than " +
                   std::to_string(fleet::kLargestImage) + " bytes");
  }
  if (body.empty()) {
    return refusal("the image " + *name + " is empty: there is nothing to upload");
  }
  StoredImage image;
  image.name = *name;
  image.bytes.assign(body.begin(), body.end());
  const fleet::PlannedUpload planned = fleet::planUpload(image.name, image.bytes);
  if (!planned.error.empty()) {
    return refusal(planned.error);
  }
  image.blocks = planned.plan.blocks;
  image.sha256 = planned.plan.sha256;
  Json object;
  {
    // The planning above runs outside the lock, so a large image does not hold up find(). The
    // answer's fields are filled in before the move below empties the image.
    const std::lock_guard lock(mutex_);
    image.id = "image-" + std::to_string(next_++);
    object["id"] = image.id;
    object["name"] = image.name;
    object["bytes"] = image.bytes.size();
    object["blocks"] = image.blocks;
    object["sha256"] = image.sha256;
    images_.push_back(std::move(image));
    if (images_.size() > kMostImagesKept) {
      images_.pop_front();
    }
  }
  return {201, object.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

std::optional<StoredImage> ImageStore::find(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  for (const StoredImage& image : images_) {
    if (image.id == id) {
      // A copy, so the caller's image outlives its removal from the queue by a later add().
      return image;
    }
  }
  return std::nullopt;
}

}  // namespace ktu::page

// The images the page sent up, by id, for a campaign to load: kept in
// memory only, never written to or read from the disk.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/campaign-door.h"

namespace ktu::page {

inline constexpr std::size_t kMostImagesKept = 8;

struct StoredImage {
  std::string id;
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::size_t blocks = 0;
  std::string sha256;
};

class ImageStore {
 public:
  // Checks `bytes` with load's rules under `name` (as the query gave it,
  // percent-encoded) and keeps it: 201 with {"id", "name", "bytes",
  // "blocks", "sha256"}, or 400 with {"error": ...}. The oldest image
  // goes once kMostImagesKept are kept.
  ApiAnswer add(std::string_view encodedName, std::string body);

  [[nodiscard]] std::optional<StoredImage> find(std::string_view id) const;

 private:
  mutable std::mutex mutex_;
  std::deque<StoredImage> images_;
  unsigned next_ = 1;
};

// "%41b+c" as "Ab c"; none when an escape is broken.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace ktu::page

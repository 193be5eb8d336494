/*
 * Hashes the whole span in one pass with nettle, whose calls report no failure, so a digest always
 * comes back.
 */
#include <nettle/sha2.h>

#include "fleet/sha256.h"

namespace ktu::fleet {

static_assert(SHA256_DIGEST_SIZE == std::tuple_size_v<Sha256Digest>);

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> data) {
  sha256_ctx context{};
  sha256_init(&context);
  sha256_update(&context, data.size(), data.data());
  Sha256Digest digest{};
  sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

}  // namespace ktu::fleet

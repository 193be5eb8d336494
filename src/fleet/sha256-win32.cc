/*
 * Computes a SHA-256 digest through BCrypt, giving none as soon as a step fails. sha256() opens
 * the provider, asks how much memory a hash object needs, creates the hash in a buffer of that
 * size, feeds it the data and takes the digest. Two owning wrappers hold the handles, null
 * standing for one that could not be had, and release them on every return.
 */
#include <windows.h>

#include <bcrypt.h>

#include <vector>

#include "fleet/sha256.h"

namespace ktu::fleet {
namespace {

// NTSTATUS is signed: success and informational codes are zero or above, warnings and errors
// below.
constexpr bool succeeded(NTSTATUS status) {
  return status >= 0;
}

class Algorithm {
 public:
  Algorithm() {
    if (!succeeded(BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      handle_ = nullptr;
    }
  }
  // A copy would close the same handle a second time.
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  ~Algorithm() {
    if (handle_ != nullptr) {
      static_cast<void>(BCryptCloseAlgorithmProvider(handle_, 0));
    }
  }
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class Hash {
 public:
  // Windows 7 wants the hash object's memory from the caller.
  explicit Hash(BCRYPT_ALG_HANDLE algorithm, std::vector<UCHAR>& object) {
    if (!succeeded(BCryptCreateHash(algorithm, &handle_, object.data(),
                                    static_cast<ULONG>(object.size()), nullptr, 0, 0))) {
      handle_ = nullptr;
    }
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  ~Hash() {
    if (handle_ != nullptr) {
      static_cast<void>(BCryptDestroyHash(handle_));
    }
  }
  BCRYPT_HASH_HANDLE get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

}  // namespace

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> data) {
  const Algorithm algorithm;
  if (algorithm.get() == nullptr) {
    return std::nullopt;
  }
  DWORD objectLength = 0;
  ULONG copied = 0;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): BCrypt's property buffer
  if (!succeeded(BCryptGetProperty(algorithm.get(), BCRYPT_OBJECT_LENGTH,
                                   reinterpret_cast<PUCHAR>(&objectLength), sizeof objectLength,
                                   &copied, 0))) {
    return std::nullopt;
  }
  // Declared before `hash` and so destroyed after it: BCrypt works in this memory until the hash
  // is destroyed. `algorithm`, declared first, outlives both.
  std::vector<UCHAR> object(objectLength);
  const Hash hash(algorithm.get(), object);
  if (hash.get() == nullptr) {
    return std::nullopt;
  }
  // BCryptHashData takes a non-const pointer but only reads through it.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
  auto* bytes = const_cast<PUCHAR>(data.data());
  if (!succeeded(BCryptHashData(hash.get(), bytes, static_cast<ULONG>(data.size()), 0))) {
    return std::nullopt;
  }
  Sha256Digest digest{};
  if (!succeeded(
          BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace ktu::fleet

/*
 * Fills a caller's string with bytes from the Windows system generator, overwriting its present
 * length and never resizing it.
 */
#include <windows.h>

#include <bcrypt.h>

#include "page/random-source.h"

namespace ktu::page {

bool fillFromSystemRandom(std::string& bytes) {
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                        static_cast<ULONG>(bytes.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace ktu::page

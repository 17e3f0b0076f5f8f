#include <sodium.h>

#include <cerrno>

#include "platform/keyed_digest.h"

namespace zelk::platform {

static_assert(kDigestKeySize == crypto_generichash_KEYBYTES);
static_assert(kDigestSize >= crypto_generichash_BYTES_MIN &&
              kDigestSize <= crypto_generichash_BYTES_MAX);

namespace {

// The library starts only where the system has a source of randomness.
bool libraryReady() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) errno = ENOSYS;
    return ready;
}

}  // namespace

bool makeDigestKey(unsigned char* key) {
    if (!libraryReady()) return false;
    crypto_generichash_keygen(key);
    return true;
}

// Keyed BLAKE2b.
bool keyedDigest(const unsigned char* key, const void* data, std::size_t size,
                 unsigned char* digest) {
    if (!libraryReady()) return false;
    return crypto_generichash(digest, kDigestSize, static_cast<const unsigned char*>(data), size,
                              key, kDigestKeySize) == 0;
}

bool equalInConstantTime(const unsigned char* a, const unsigned char* b, std::size_t size) {
    return sodium_memcmp(a, b, size) == 0;
}

void wipeMemory(void* data, std::size_t size) {
    if (size > 0) sodium_memzero(data, size);
}

}  // namespace zelk::platform

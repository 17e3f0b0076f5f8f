#include "access/password_digest.h"

#include <sodium.h>

#include <cstdlib>

namespace zelk {

namespace {

static_assert(PasswordDigest::kSize >= crypto_generichash_BYTES_MIN &&
              PasswordDigest::kSize <= crypto_generichash_BYTES_MAX);
static_assert(PasswordDigest::kSize == crypto_verify_32_BYTES);

class DigestKey {
public:
    DigestKey() {
        // The library fails to start only without a source of randomness; without one no
        // key can be made and the proxy must not go on as if the digests were keyed.
        if (sodium_init() < 0) std::abort();
        crypto_generichash_keygen(key_);
    }
    ~DigestKey() { sodium_memzero(key_, sizeof key_); }

    const unsigned char* data() const { return key_; }

private:
    unsigned char key_[crypto_generichash_KEYBYTES];
};

const DigestKey& digestKey() {
    static const DigestKey key;
    return key;
}

}  // namespace

PasswordDigest PasswordDigest::of(std::string_view password) {
    PasswordDigest digest;
    crypto_generichash(digest.bytes_.data(), digest.bytes_.size(),
                       reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                       digestKey().data(), crypto_generichash_KEYBYTES);
    return digest;
}

bool PasswordDigest::matches(std::string_view password) const { return of(password) == *this; }

bool operator==(const PasswordDigest& a, const PasswordDigest& b) {
    return crypto_verify_32(a.bytes_.data(), b.bytes_.data()) == 0;
}

void wipeSecret(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace zelk

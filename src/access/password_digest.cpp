#include "access/password_digest.h"

#include <cstdlib>

#include "platform/keyed_digest.h"

namespace zelk {

namespace {

static_assert(PasswordDigest::kSize == platform::kDigestSize);

class DigestKey {
public:
    DigestKey() {
        // Without a source of randomness no key can be made, and the proxy must not go on
        // as if the digests were keyed.
        if (!platform::makeDigestKey(key_)) std::abort();
    }
    ~DigestKey() { platform::wipeMemory(key_, sizeof key_); }

    const unsigned char* data() const { return key_; }

private:
    unsigned char key_[platform::kDigestKeySize];
};

const DigestKey& digestKey() {
    static const DigestKey key;
    return key;
}

}  // namespace

PasswordDigest PasswordDigest::of(std::string_view password) {
    PasswordDigest digest;
    // A digest the system refused to make must match no password, not every empty one.
    if (!platform::keyedDigest(digestKey().data(), password.data(), password.size(),
                               digest.bytes_.data())) {
        std::abort();
    }
    return digest;
}

bool PasswordDigest::matches(std::string_view password) const { return of(password) == *this; }

bool operator==(const PasswordDigest& a, const PasswordDigest& b) {
    return platform::equalInConstantTime(a.bytes_.data(), b.bytes_.data(), PasswordDigest::kSize);
}

void wipeSecret(std::string& text) {
    platform::wipeMemory(text.data(), text.size());
    text.clear();
}

}  // namespace zelk

#pragma once
// What the proxy keeps instead of a configured password: a keyed one-way digest (the
// platform's, platform/keyed_digest.h) under a random key made once per process. Basic credentials
// come with every request, so the digest has to be cheap to check; the key keeps a copy of the
// process memory from being tested against password lists offline. Comparison takes the same time
// wherever two digests differ. Values; any thread.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

class PasswordDigest {
public:
    static constexpr std::size_t kSize = 32;

    PasswordDigest() = default;
    static PasswordDigest of(std::string_view password);

    // Whether password is the one this digest was made of.
    bool matches(std::string_view password) const;
    const std::array<unsigned char, kSize>& bytes() const { return bytes_; }

    // Constant-time comparison.
    friend bool operator==(const PasswordDigest& a, const PasswordDigest& b);

private:
    std::array<unsigned char, kSize> bytes_{};
};

// Overwrites the characters of a string that held a secret, in a way the compiler does not
// leave out, and empties it.
void wipeSecret(std::string& text);

}  // namespace zelk

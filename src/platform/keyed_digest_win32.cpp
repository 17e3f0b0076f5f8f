#include <windows.h>
// After windows.h, whose types they use.
#include <bcrypt.h>
#include <winternl.h>

#include "platform/keyed_digest.h"

namespace zelk::platform {

namespace {

// CNG's HMAC-SHA-256: a keyed digest of the same size as the other platforms' keyed
// BLAKE2b, so the digests are kept in the same form everywhere.
class HmacProvider {
public:
    HmacProvider() {
        NTSTATUS status = ::BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM,
                                                        nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
        if (!BCRYPT_SUCCESS(status)) {
            algorithm_ = nullptr;
            status_ = status;
        }
    }
    ~HmacProvider() {
        if (algorithm_) ::BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
    HmacProvider(const HmacProvider&) = delete;
    HmacProvider& operator=(const HmacProvider&) = delete;

    BCRYPT_ALG_HANDLE get() const { return algorithm_; }
    NTSTATUS status() const { return status_; }

private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    NTSTATUS status_ = 0;
};

const HmacProvider& provider() {
    static const HmacProvider instance;
    return instance;
}

bool failed(NTSTATUS status) {
    ::SetLastError(::RtlNtStatusToDosError(status));
    return false;
}

}  // namespace

bool makeDigestKey(unsigned char* key) {
    NTSTATUS status = ::BCryptGenRandom(nullptr, key, static_cast<ULONG>(kDigestKeySize),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return BCRYPT_SUCCESS(status) || failed(status);
}

bool keyedDigest(const unsigned char* key, const void* data, std::size_t size,
                 unsigned char* digest) {
    if (!provider().get()) return failed(provider().status());
    BCRYPT_HASH_HANDLE hash = nullptr;
    NTSTATUS status =
        ::BCryptCreateHash(provider().get(), &hash, nullptr, 0, const_cast<PUCHAR>(key),
                           static_cast<ULONG>(kDigestKeySize), 0);
    if (!BCRYPT_SUCCESS(status)) return failed(status);
    const auto* bytes = static_cast<const unsigned char*>(data);
    // BCryptHashData takes at most 4 GB per call.
    while (BCRYPT_SUCCESS(status) && size > 0) {
        ULONG part = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        status = ::BCryptHashData(hash, const_cast<PUCHAR>(bytes), part, 0);
        bytes += part;
        size -= part;
    }
    if (BCRYPT_SUCCESS(status)) {
        status = ::BCryptFinishHash(hash, digest, static_cast<ULONG>(kDigestSize), 0);
    }
    ::BCryptDestroyHash(hash);
    return BCRYPT_SUCCESS(status) || failed(status);
}

bool equalInConstantTime(const unsigned char* a, const unsigned char* b, std::size_t size) {
    // Volatile reads keep the compiler from ending the loop at the first difference.
    const volatile unsigned char* left = a;
    const volatile unsigned char* right = b;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < size; ++i) difference |= left[i] ^ right[i];
    return difference == 0;
}

void wipeMemory(void* data, std::size_t size) {
    if (size > 0) ::SecureZeroMemory(data, size);
}

}  // namespace zelk::platform

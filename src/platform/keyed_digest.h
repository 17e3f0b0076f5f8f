#pragma once
// Keyed one-way digests for secrets the program keeps in memory (the proxy users'
// passwords): a random key, a digest of kDigestSize bytes under it, a comparison whose time
// does not depend on where two digests differ, and the wiping of memory that held a
// secret. Any thread.

#include <cstddef>

namespace zelk::platform {

constexpr std::size_t kDigestKeySize = 32;
constexpr std::size_t kDigestSize = 32;

// Fills key with bytes from the system's source of randomness; false (lastError set) when
// there is none.
[[nodiscard]] bool makeDigestKey(unsigned char* key);
// The keyed digest of data; false (lastError set) when the system refuses to make it.
[[nodiscard]] bool keyedDigest(const unsigned char* key, const void* data, std::size_t size,
                               unsigned char* digest);
// Whether the size bytes at a and b are equal, looking at every byte whatever it finds.
bool equalInConstantTime(const unsigned char* a, const unsigned char* b, std::size_t size);
// Overwrites size bytes with zeros in a way the compiler does not leave out.
void wipeMemory(void* data, std::size_t size);

}  // namespace zelk::platform

#pragma once
// CRC-32 over the reflected polynomial 0xEDB88320 (the table of zlib and PNG), but without
// the inversions at the start and the end: the caller passes the starting state and keeps
// the result as it is. The checksums of filter settings, the whitelist and dictionary files
// start from 0. Pure; any thread.

#include <cstdint>
#include <string_view>

namespace zelk {

// state = table[(state ^ byte) & 255] ^ (state >> 8) for each byte. Feeding a text in
// pieces gives the same result as feeding it whole.
std::uint32_t crc32Update(std::uint32_t state, std::string_view bytes);

}  // namespace zelk

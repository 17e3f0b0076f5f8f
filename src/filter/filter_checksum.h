#pragma once
// The checksums of loaded settings, which tell the server whether the filters or the
// whitelist changed between runs: a CRC-32 (without inversions) of a line's key, continued
// over its value. Pure; any thread.

#include <cstdint>
#include <string_view>

#include "runtime/crc32.h"

namespace zelk {

// The CRC of one settings line started from state; the whitelist chains it over its lines.
inline std::uint32_t chainSettingChecksum(std::uint32_t state, std::string_view key,
                                          std::string_view value) {
    return crc32Update(crc32Update(state, key), value);
}

// The CRC of one settings line on its own; a filter sums these over its lines.
inline std::uint32_t settingChecksum(std::string_view key, std::string_view value) {
    return chainSettingChecksum(0, key, value);
}

}  // namespace zelk

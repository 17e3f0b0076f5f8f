#include "runtime/crc32.h"

#include <array>

namespace zelk {
namespace {

constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = makeTable();

}  // namespace

std::uint32_t crc32Update(std::uint32_t state, std::string_view bytes) {
    for (char c : bytes) {
        state = kTable[(state ^ static_cast<unsigned char>(c)) & 0xFF] ^ (state >> 8);
    }
    return state;
}

}  // namespace zelk

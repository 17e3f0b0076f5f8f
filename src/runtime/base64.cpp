#include "runtime/base64.h"

#include <array>
#include <cstdint>

namespace zelk {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of each byte, or -1 for bytes outside the alphabet.
constexpr std::array<std::int8_t, 256> makeValues() {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = std::int8_t(i);
    return values;
}

constexpr std::array<std::int8_t, 256> kValues = makeValues();

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string result;
    result.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16 |
                              static_cast<unsigned char>(bytes[i + 1]) << 8 |
                              static_cast<unsigned char>(bytes[i + 2]);
        result += kAlphabet[group >> 18 & 63];
        result += kAlphabet[group >> 12 & 63];
        result += kAlphabet[group >> 6 & 63];
        result += kAlphabet[group & 63];
    }
    std::size_t left = bytes.size() - i;
    if (left > 0) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        result += kAlphabet[group >> 18 & 63];
        result += kAlphabet[group >> 12 & 63];
        result += left == 2 ? kAlphabet[group >> 6 & 63] : '=';
        result += '=';
    }
    return result;
}

std::string base64Decode(std::string_view text) {
    std::string result;
    result.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int count = 0;
    for (char c : text) {
        int value = kValues[static_cast<unsigned char>(c)];
        if (value < 0) continue;
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            result += static_cast<char>(group >> 16 & 0xFF);
            result += static_cast<char>(group >> 8 & 0xFF);
            result += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        result += static_cast<char>(group >> 4 & 0xFF);
    } else if (count == 3) {
        result += static_cast<char>(group >> 10 & 0xFF);
        result += static_cast<char>(group >> 2 & 0xFF);
    }
    return result;
}

}  // namespace zelk

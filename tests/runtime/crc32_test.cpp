#include "runtime/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace zelk {
namespace {

TEST(Crc32, LeavesOutBothInversionsFromStateZero) {
    struct Row {
        std::string_view text;
        std::uint32_t crc;
    };
    for (Row row : {Row{"", 0x00000000u}, Row{"a", 0x3AB551CEu}, Row{"abc", 0xCA6598D0u},
                    Row{"123456789", 0x2DFD2D88u}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(crc32Update(0, row.text), row.crc);
    }
}

TEST(Crc32, GivesTheStandardCheckValueWhenTheCallerInverts) {
    EXPECT_EQ(crc32Update(0xFFFFFFFFu, "123456789") ^ 0xFFFFFFFFu, 0xCBF43926u);
    EXPECT_EQ(crc32Update(0xFFFFFFFFu, "abc") ^ 0xFFFFFFFFu, 0x352441C2u);
}

TEST(Crc32, MatchesZlibOverEveryByteValue) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7 + i / 256);
    uLong expected =
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    EXPECT_EQ(crc32Update(0xFFFFFFFFu, bytes) ^ 0xFFFFFFFFu, expected);
}

TEST(Crc32, PiecewiseUpdateEqualsOneShot) {
    std::string text = "The quick brown fox jumps over the lazy dog";
    std::uint32_t whole = crc32Update(0, text);
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{17}, text.size()}) {
        SCOPED_TRACE(cut);
        std::string_view view(text);
        EXPECT_EQ(crc32Update(crc32Update(0, view.substr(0, cut)), view.substr(cut)), whole);
    }
}

}  // namespace
}  // namespace zelk

// The sizes read from the first bytes of image responses, also from bodies that are cut
// off or garbled, and the test for Flash movies.

#include "filters/image_size.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_images.h"

namespace zelk {
namespace {

using test::flashMovie;
using test::gifImage;
using test::jpegImage;
using test::pngImage;

// A copy of exactly the given length, so that the sanitizer sees any read past its end.
std::optional<ImageSize> sizeOfExactCopy(const std::string& bytes, std::size_t length) {
    std::vector<char> copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    return imageBodySize(std::string_view(copy.data(), copy.size()));
}

TEST(ImageSize, GifAndJpegHeadersGiveTheirSizeOtherFormatsNone) {
    std::string tallFrame = jpegImage(100, 100);
    tallFrame[89 + 5] = 51;  // height 13156: no image is that tall, so no frame header
    std::string notJpeg = jpegImage(468, 60);
    notJpeg[1] = '\xD9';
    std::string zeros = "GIF" + std::string(13, '\0');
    struct Row {
        const char* name;
        std::string body;
        std::optional<ImageSize> size;
    };
    const Row rows[] = {
        {"gif banner", gifImage(468, 60, 1, false), ImageSize{468, 60}},
        {"gif large", gifImage(1000, 700, 1, false), ImageSize{1000, 700}},
        {"gif web bug", gifImage(1, 1, 1, false), ImageSize{1, 1}},
        {"gif of zeros", zeros, ImageSize{0, 0}},
        {"gif too short", zeros.substr(0, 15), std::nullopt},
        {"jpeg baseline", jpegImage(468, 60), ImageSize{468, 60}},
        {"jpeg extended", jpegImage(300, 250, 0xC1), ImageSize{300, 250}},
        {"jpeg progressive", jpegImage(120, 600, 0xC2), ImageSize{120, 600}},
        {"jpeg lossless", jpegImage(728, 90, 0xC3), ImageSize{728, 90}},
        {"jpeg wide", jpegImage(12000, 300), ImageSize{12000, 300}},
        // A Huffman table marker (0xC4) is no frame header.
        {"jpeg huffman marker", jpegImage(468, 60, 0xC4), std::nullopt},
        {"jpeg implausible frame", tallFrame, std::nullopt},
        {"no start of image", notJpeg, std::nullopt},
        {"png", pngImage(468, 60), std::nullopt},
        {"flash", flashMovie(), std::nullopt},
        {"text", "<html><body>not an image at all</body></html>", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sizeOfExactCopy(row.body, row.body.size()), row.size);
    }
}

TEST(ImageSize, ABodyCutOffAnywhereIsReadOnlyWithinItsBytes) {
    // The frame header of these JPEGs starts at byte 89; its size is read once the byte
    // after the width has arrived.
    constexpr std::size_t kFrameHeader = 89;
    struct Row {
        const char* name;
        std::string body;
        std::size_t firstReadable;
        ImageSize size;
    };
    const Row rows[] = {
        {"gif", gifImage(468, 60, 2, true), 16, {468, 60}},
        {"jpeg", jpegImage(468, 60), kFrameHeader + 10, {468, 60}},
        {"jpeg progressive", jpegImage(120, 600, 0xC2), kFrameHeader + 10, {120, 600}},
    };
    for (const Row& row : rows) {
        for (std::size_t length = 0; length <= row.body.size(); ++length) {
            SCOPED_TRACE(std::string(row.name) + " cut at " + std::to_string(length));
            std::optional<ImageSize> size = sizeOfExactCopy(row.body, length);
            if (length < row.firstReadable) {
                EXPECT_EQ(size, std::nullopt);
            } else {
                EXPECT_EQ(size, row.size);
            }
        }
    }
    // Bytes 0xFF everywhere (marker after marker) and a run of frame markers without room
    // for their fields give nothing and stay within the body.
    for (std::size_t length = 0; length < 40; ++length) {
        SCOPED_TRACE(length);
        std::string ff(length, '\xFF');
        if (length > 1) ff[1] = '\xD8';
        EXPECT_EQ(sizeOfExactCopy(ff, length), std::nullopt);
        std::string frames = "\xFF\xD8" + std::string(length, '\xC0');
        for (std::size_t k = 2; k < frames.size(); k += 2) frames[k] = '\xFF';
        EXPECT_EQ(sizeOfExactCopy(frames, frames.size()), std::nullopt);
    }
}

TEST(ImageSize, FlashMoviesAreKnownByTheirHeader) {
    auto changed = [](std::size_t at, char value) {
        std::string movie = flashMovie();
        movie[at] = value;
        return movie;
    };
    std::string noLength = flashMovie();
    noLength.replace(4, 3, std::string(3, '\0'));
    struct Row {
        const char* name;
        std::string body;
        bool flash;
    };
    const Row rows[] = {
        {"uncompressed", flashMovie(), true},
        {"compressed", changed(0, 'C'), true},
        {"version 29", changed(3, 29), true},
        {"31 bytes", flashMovie().substr(0, 31), true},
        {"30 bytes", flashMovie().substr(0, 30), false},
        {"lower-case signature", changed(0, 'f'), false},
        {"not WS", changed(2, 'X'), false},
        {"version 30", changed(3, 30), false},
        {"length all zero", noLength, false},
        {"length too large", changed(7, 1), false},
        {"gif", gifImage(10, 10, 1, false), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<char> copy(row.body.begin(), row.body.end());
        EXPECT_EQ(isFlashBody(std::string_view(copy.data(), copy.size())), row.flash);
    }
}

}  // namespace
}  // namespace zelk

#include "filters/image_size.h"

#include <cstddef>

namespace zelk {

namespace {

// Shorter bodies are not taken for images at all.
constexpr std::size_t kMinImageBytes = 16;
constexpr std::size_t kMinFlashBytes = 31;
// A frame header whose size bytes are larger is taken for data that happens to look like
// one: no image in a page is 12800 pixels wide.
constexpr unsigned char kMaxSizeHighByte = 50;

unsigned byteAt(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

std::optional<ImageSize> gifSize(std::string_view body) {
    return ImageSize{static_cast<int>(byteAt(body, 6) + 256 * byteAt(body, 7)),
                     static_cast<int>(byteAt(body, 8) + 256 * byteAt(body, 9))};
}

// The first start-of-frame marker (baseline, extended, progressive or lossless) whose
// height and width bytes are plausible. Its bytes are the marker, two of length, one of
// precision, two of height and two of width.
std::optional<ImageSize> jpegSize(std::string_view body) {
    constexpr std::size_t kHeaderBytes = 9;
    for (std::size_t i = 0; i + kHeaderBytes < body.size(); ++i) {
        if (byteAt(body, i) != 0xFF) continue;
        unsigned marker = byteAt(body, i + 1);
        if (marker < 0xC0 || marker > 0xC3) continue;
        if (byteAt(body, i + 5) > kMaxSizeHighByte || byteAt(body, i + 7) > kMaxSizeHighByte)
            continue;
        return ImageSize{static_cast<int>(256 * byteAt(body, i + 7) + byteAt(body, i + 8)),
                         static_cast<int>(256 * byteAt(body, i + 5) + byteAt(body, i + 6))};
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageSize> imageBodySize(std::string_view body) {
    if (body.size() < kMinImageBytes) return std::nullopt;
    if (body.starts_with("GIF")) return gifSize(body);
    // The start-of-image marker: without it the bytes are no JPEG, and a frame marker
    // found in them would be chance.
    if (byteAt(body, 0) == 0xFF && byteAt(body, 1) == 0xD8) return jpegSize(body);
    return std::nullopt;
}

bool isFlashBody(std::string_view body) {
    if (body.size() < kMinFlashBytes) return false;
    unsigned signature = byteAt(body, 0);
    return signature >= 'A' && signature <= 'Z' && body[1] == 'W' && body[2] == 'S' &&
           byteAt(body, 3) < 30 && (body[4] != 0 || body[5] != 0 || body[6] != 0) && body[7] == 0;
}

}  // namespace zelk

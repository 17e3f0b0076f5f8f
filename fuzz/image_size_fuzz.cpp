// The readers of image response bodies over arbitrary bytes: the size that a GIF or JPEG
// header gives, the Flash test and the looping marker of animated GIFs, and the sizes read
// from image URLs and size texts. Every body is also tried cut off after each of its first
// bytes, each copy in a heap block of exactly its length, so that a read past the end is
// seen by the sanitizers. Results must stay within what the bytes can express, and
// damaging the looping marker changes exactly one byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "filters/animation_filter.h"
#include "filters/image_filter.h"
#include "filters/image_size.h"

using namespace zelk;

namespace {

// Bodies beyond this are seen only in their first part by the filters.
constexpr std::size_t kBodyLimit = 8192;
constexpr std::size_t kCutOffsTried = 64;

void checkBody(std::string_view body) {
    if (std::optional<ImageSize> size = imageBodySize(body)) {
        if (size->width < 0 || size->width > 65535 || size->height < 0 || size->height > 65535)
            std::abort();
        if (body.size() < 16) std::abort();
    }
    if (isFlashBody(body) && body.size() < 31) std::abort();
    std::size_t marker = findLoopingMarker(body);
    if (marker != std::string_view::npos) {
        if (marker < 3 || marker + kLoopingMarker.size() > body.size()) std::abort();
        if (body.substr(marker, kLoopingMarker.size()) != kLoopingMarker) std::abort();
    }
    std::string changed(body);
    if (stopLooping(changed) != (marker != std::string_view::npos)) std::abort();
    std::size_t differing = 0;
    for (std::size_t k = 0; k < body.size(); ++k) differing += changed[k] != body[k];
    if (differing != (marker != std::string_view::npos ? 1u : 0u)) std::abort();
}

void checkCopy(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(copy.get(), data, size);
    checkBody(std::string_view(copy.get(), size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kBodyLimit) size = kBodyLimit;
    for (std::size_t cut = 0; cut < size && cut < kCutOffsTried; ++cut) checkCopy(data, cut);
    checkCopy(data, size);

    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (std::optional<ImageSize> found = sizeInUrl(text)) {
        if (found->width < 1 || found->width > 4000 || found->height < 1 || found->height > 4000)
            std::abort();
    }
    if (std::optional<ImageSize> parsed = parseSizeText(text)) {
        if (parsed->width < 0 || parsed->height < 0) std::abort();
        // A size written back reads back the same.
        std::optional<ImageSize> again = parseSizeText(sizeText(*parsed));
        if (!again || !(*again == *parsed)) std::abort();
    }
    return 0;
}

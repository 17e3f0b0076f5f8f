#pragma once
// What the first bytes of an image or Flash response tell about it: the pixel size that a
// GIF or JPEG header gives, and whether the body is a Flash movie. The bytes come from
// any server, so each test reads only within the bytes it is given, and a body that is
// cut off or garbled gives no size rather than a wrong read. Other formats (PNG among
// them) give no size. Pure functions; any thread.

#include <optional>
#include <string_view>

namespace zelk {

struct ImageSize {
    int width = 0;
    int height = 0;

    bool operator==(const ImageSize&) const = default;
};

// The size from a GIF's logical screen or a JPEG's first frame header; none for a body
// too short to hold one, for other formats, and for a JPEG without a plausible frame
// header in the given bytes.
std::optional<ImageSize> imageBodySize(std::string_view body);

// Whether the body starts like a Flash movie: a signature letter and "WS", a version
// below 30, and a length field whose top byte is 0 and the rest not all 0.
bool isFlashBody(std::string_view body);

}  // namespace zelk

#include "runtime/string_stream.h"

#include <algorithm>
#include <cstring>

namespace zelk {

int StringStream::read(char* buffer, int count) {
    std::int64_t length = size();
    if (count <= 0 || position_ >= length) return 0;
    int n = static_cast<int>(std::min<std::int64_t>(count, length - position_));
    std::memcpy(buffer, text_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int StringStream::write(const char* data, int count) {
    if (count < 0) return 0;
    // One resize both pads a position past the end with NULs and cuts off what followed.
    text_.resize(static_cast<size_t>(position_));
    text_.append(data, static_cast<size_t>(count));
    position_ += count;
    return count;
}

std::int64_t StringStream::seek(std::int64_t offset, int origin) {
    std::int64_t base = origin == kCurrent ? position_ : origin == kEnd ? size() : 0;
    position_ = std::max<std::int64_t>(0, base + offset);
    return position_;
}

}  // namespace zelk

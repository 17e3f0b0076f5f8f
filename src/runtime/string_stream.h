#pragma once
// A stream over a byte string held in memory, with one position for reading and writing.
// Used wherever a message or a page is built or parsed in memory, and as the fake device
// under every stream test. Owned by whoever creates it; one thread at a time.

#include <string>

#include "runtime/stream.h"

namespace zelk {

class StringStream : public Stream {
public:
    StringStream() = default;
    explicit StringStream(std::string text) : text_(std::move(text)) {}

    // Copies from the position and advances it; 0 at the end.
    int read(char* buffer, int count) override;
    // Writes at the position, first padding with NUL bytes up to a position past the end;
    // the string then ends right after the written bytes.
    int write(const char* data, int count) override;
    // A position before the start is taken as the start.
    std::int64_t seek(std::int64_t offset, int origin) override;
    std::int64_t size() override { return static_cast<std::int64_t>(text_.size()); }

    const std::string& text() const { return text_; }
    // Replaces the contents and rewinds.
    void setText(std::string text) {
        text_ = std::move(text);
        position_ = 0;
    }

private:
    std::string text_;
    std::int64_t position_ = 0;
};

}  // namespace zelk

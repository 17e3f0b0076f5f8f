#pragma once
// A stream over an operating-system handle (a descriptor here). It does not own the
// handle: FileStream and Socket, which derive from it, decide when to close it.

#include "platform/file_io.h"
#include "runtime/stream.h"

namespace zelk {

class HandleStream : public Stream {
public:
    explicit HandleStream(platform::Handle handle = platform::kInvalidHandle) : handle_(handle) {}

    int read(char* buffer, int count) override;
    int write(const char* data, int count) override;
    std::int64_t seek(std::int64_t offset, int origin) override;
    std::int64_t size() override;
    int error() override { return error_; }
    std::string errorText(int code) override;
    bool setError(int code) override {
        error_ = code;
        return code == 0;
    }

    platform::Handle handle() const { return handle_; }
    bool isValid() const { return handle_ != platform::kInvalidHandle; }

protected:
    platform::Handle handle_;
    int error_ = 0;
};

}  // namespace zelk

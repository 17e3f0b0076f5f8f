#include "runtime/handle_stream.h"

#include "platform/process_info.h"

namespace zelk {

int HandleStream::read(char* buffer, int count) {
    long n = platform::readHandle(handle_, buffer, count);
    if (n < 0) {
        setError(platform::lastError());
        return 0;
    }
    setError(0);
    return static_cast<int>(n);
}

int HandleStream::write(const char* data, int count) {
    long n = platform::writeHandle(handle_, data, count);
    if (n < 0) {
        setError(platform::lastError());
        return 0;
    }
    setError(0);
    return static_cast<int>(n);
}

std::int64_t HandleStream::seek(std::int64_t offset, int origin) {
    std::int64_t position = platform::seekHandle(handle_, offset, origin);
    if (position < 0) {
        setError(platform::lastError());
        return 0;
    }
    return position;
}

std::int64_t HandleStream::size() {
    std::int64_t n = platform::sizeOfHandle(handle_);
    if (n < 0) {
        setError(platform::lastError());
        return 0;
    }
    return n;
}

std::string HandleStream::errorText(int code) { return platform::systemErrorText(code); }

}  // namespace zelk

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"

namespace zelk::platform {

long readHandle(Handle handle, char* buffer, int count) {
    ssize_t n;
    do {
        n = ::read(handle, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

long writeHandle(Handle handle, const char* data, int count) {
    ssize_t n;
    do {
        n = ::write(handle, data, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

std::int64_t seekHandle(Handle handle, std::int64_t offset, int origin) {
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    return static_cast<std::int64_t>(::lseek(handle, static_cast<off_t>(offset), whence));
}

std::int64_t sizeOfHandle(Handle handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

void closeHandle(Handle handle) {
    if (handle != kInvalidHandle) ::close(handle);
}

Handle standardOutput() { return STDOUT_FILENO; }
Handle standardError() { return STDERR_FILENO; }

}  // namespace zelk::platform

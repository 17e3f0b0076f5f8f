#include <windows.h>

#include "platform/file_io.h"
#include "platform/wide_text_win32.h"

namespace zelk::platform {

using win32::toHandle;

long readHandle(Handle handle, char* buffer, int count) {
    DWORD n = 0;
    if (count < 0) count = 0;
    if (::ReadFile(toHandle(handle), buffer, static_cast<DWORD>(count), &n, nullptr)) {
        return static_cast<long>(n);
    }
    // A pipe whose writer has gone has simply ended.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return -1;
}

long writeHandle(Handle handle, const char* data, int count) {
    DWORD n = 0;
    if (count < 0) count = 0;
    if (!::WriteFile(toHandle(handle), data, static_cast<DWORD>(count), &n, nullptr)) return -1;
    return static_cast<long>(n);
}

std::int64_t seekHandle(Handle handle, std::int64_t offset, int origin) {
    DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!::SetFilePointerEx(toHandle(handle), distance, &position, method)) return -1;
    return position.QuadPart;
}

std::int64_t sizeOfHandle(Handle handle) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(toHandle(handle), &size)) return -1;
    return size.QuadPart;
}

void closeHandle(Handle handle) {
    if (handle != kInvalidHandle) ::CloseHandle(toHandle(handle));
}

Handle standardOutput() { return win32::fromHandle(::GetStdHandle(STD_OUTPUT_HANDLE)); }
Handle standardError() { return win32::fromHandle(::GetStdHandle(STD_ERROR_HANDLE)); }

}  // namespace zelk::platform

#pragma once
// Descriptor-level input and output: the device calls under HandleStream, FileStream and
// Socket. A descriptor of -1 is invalid. Failures return -1 and leave lastError() set.

#include <cstdint>

namespace zelk::platform {

#ifdef _WIN32
// A HANDLE or a SOCKET; both fit an integer of pointer size, and both systems' invalid
// values (INVALID_HANDLE_VALUE, INVALID_SOCKET) are -1 in it.
using Handle = std::intptr_t;
#else
using Handle = int;
#endif
constexpr Handle kInvalidHandle = -1;

long readHandle(Handle handle, char* buffer, int count);
long writeHandle(Handle handle, const char* data, int count);
// origin: 0 from the start, 1 from the current position, 2 from the end.
std::int64_t seekHandle(Handle handle, std::int64_t offset, int origin);
std::int64_t sizeOfHandle(Handle handle);
void closeHandle(Handle handle);

Handle standardOutput();
Handle standardError();

}  // namespace zelk::platform

#pragma once
// What the program asks of the operating system about its own process: where its
// executable lives, the current directory, thread ids, a monotonic clock and error texts.
// This is the seam behind which a Windows implementation can sit beside the POSIX one.

#include <cstdint>
#include <ctime>
#include <string>

#ifndef _WIN32
#include <cerrno>
#endif

namespace zelk::platform {

// Full path of the running executable; empty when it cannot be found.
std::string executablePath();

// Makes path the process's current directory; false (with lastError set) on failure.
bool setCurrentDirectory(const std::string& path);
std::string currentDirectory();

// The calling thread's id as the system numbers it (shown in every log line). Asked of the
// system once per thread.
unsigned long currentThreadId();

// The local calendar time of seconds since the epoch; false when it has none. Safe on any
// thread. The time zone is read once, at the first call, not again at every call.
bool localTime(std::int64_t epochSeconds, std::tm& result);

// Milliseconds of a monotonic clock; wraps like a 32-bit tick count would not, so callers
// may subtract two readings freely.
std::uint64_t tickCount();

void sleepMillis(unsigned ms);

// The code of the last failed system call on this thread, and the system's text for a code.
// Codes of lastError() that callers tell apart, in this system's numbering.
#ifdef _WIN32
constexpr int kErrorNotFound = 2;      // ERROR_FILE_NOT_FOUND: no file of the name
constexpr int kErrorPathNotFound = 3;  // ERROR_PATH_NOT_FOUND: a directory on the way is missing
constexpr int kErrorExists = 80;       // ERROR_FILE_EXISTS: the name is taken
constexpr int kErrorBrokenPipe = 109;  // ERROR_BROKEN_PIPE: nobody reads the pipe any more
constexpr int kErrorTimedOut = 1460;   // ERROR_TIMEOUT: the time given for the operation passed
#else
constexpr int kErrorNotFound = ENOENT;
constexpr int kErrorPathNotFound = ENOENT;
constexpr int kErrorExists = EEXIST;
constexpr int kErrorBrokenPipe = EPIPE;
constexpr int kErrorTimedOut = ETIMEDOUT;
#endif

int lastError();
void setLastError(int code);
std::string systemErrorText(int code);

int processId();
// Whether a process with this id exists.
bool processExists(int pid);

// Reads an environment variable; empty when unset.
std::string environmentValue(const char* name);

}  // namespace zelk::platform

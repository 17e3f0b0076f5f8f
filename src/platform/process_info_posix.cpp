#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/process_info.h"

namespace zelk::platform {

std::string executablePath() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

bool setCurrentDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

std::string currentDirectory() {
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof buffer)) return {};
    return buffer;
}

namespace {

thread_local unsigned long cachedThreadId = 0;

}  // namespace

unsigned long currentThreadId() {
    // A child of fork is a thread of its own; it must not report its parent's id.
    static const bool resetInChild =
        pthread_atfork(nullptr, nullptr, [] { cachedThreadId = 0; }) == 0;
    (void)resetInChild;
    if (cachedThreadId == 0) cachedThreadId = static_cast<unsigned long>(syscall(SYS_gettid));
    return cachedThreadId;
}

bool localTime(std::int64_t epochSeconds, std::tm& result) {
    auto seconds = static_cast<std::time_t>(epochSeconds);
    if (static_cast<std::int64_t>(seconds) != epochSeconds) return false;
    // Unlike localtime, localtime_r does not look at the time zone file again each time,
    // which costs a stat per call (per log line).
    return localtime_r(&seconds, &result) != nullptr;
}

std::uint64_t tickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
}

void sleepMillis(unsigned ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int lastError() { return errno; }
void setLastError(int code) { errno = code; }

std::string systemErrorText(int code) {
    if (code == 0) return {};
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    if (!text || !*text) return "Unknown error " + std::to_string(code);
    return text;
}

int processId() { return static_cast<int>(getpid()); }

bool processExists(int pid) {
    if (pid <= 0) return false;
    return kill(pid, 0) == 0 || errno == EPERM;
}

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace zelk::platform

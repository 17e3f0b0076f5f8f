#include "runtime/file_system.h"

#include <atomic>

#include "platform/files.h"
#include "platform/process_info.h"
#include "runtime/path.h"

namespace zelk {

bool fileExists(const std::string& path) {
    platform::PathKind kind = platform::pathStatus(path).kind;
    return kind == platform::PathKind::kFile || kind == platform::PathKind::kOther;
}

std::string canonicalPath(const std::string& path) { return platform::canonicalPath(path); }

bool isInsideDirectory(const std::string& path, const std::string& directory) {
    if (directory.empty() || !path.starts_with(directory)) return false;
    if (path.size() == directory.size()) return true;
    // "/srv/root" must not contain "/srv/rootless".
    return isPathSeparator(directory.back()) || isPathSeparator(path[directory.size()]);
}

bool directoryExists(const std::string& path) {
    return platform::pathStatus(path).kind == platform::PathKind::kDirectory;
}

std::int64_t lastWriteTime(const std::string& path) {
    platform::PathStatus status = platform::pathStatus(path);
    return status.kind == platform::PathKind::kMissing ? -1 : status.lastWriteTime;
}

DateTime lastModified(const std::string& path) {
    std::int64_t seconds = lastWriteTime(path);
    return seconds < 0 ? DateTime{} : fromEpochSeconds(seconds);
}

bool deleteFile(const std::string& path) { return platform::removeFile(path); }

bool moveFile(const std::string& from, const std::string& to) {
    return platform::moveWithoutReplacing(from, to);
}

bool createDirectory(const std::string& path) { return platform::makeDirectory(path); }

bool setCurrentDirectory(const std::string& path) { return platform::setCurrentDirectory(path); }

std::string currentDirectory() { return platform::currentDirectory(); }

std::string tempDirectory() {
    std::string directory = platform::temporaryDirectory();
    if (directory.empty() || !isPathSeparator(directory.back())) directory += kPathSeparator;
    return directory;
}

std::string modulePath() { return platform::executablePath(); }

std::string processIdText() {
    return std::to_string(static_cast<unsigned long>(platform::processId()));
}

std::string threadIdText() { return std::to_string(platform::currentThreadId()); }

std::string tempFileName() {
    static std::atomic<unsigned> counter{0};
    const std::string directory = tempDirectory();
    const std::string prefix = "P" + processIdText() + "T" + threadIdText() + "C";
    for (;;) {
        auto ticks = static_cast<std::uint32_t>(platform::tickCount());
        std::string name = prefix + std::to_string(ticks) + "N" + std::to_string(counter++);
        std::string path = joinPath(directory, name);
        if (!fileExists(path)) return path;
    }
}

}  // namespace zelk

#include "runtime/file_logger.h"

#include <memory>
#include <utility>

#include "runtime/log_rotation.h"
#include "runtime/path.h"
#include "runtime/standard_streams.h"

namespace zelk {

FileLogger::FileLogger(std::string path, std::int64_t sizeLimit)
    : path_(std::move(path)), sizeLimit_(sizeLimit) {
    LockGuard guard(lock_);
    openFile();
    checkSize();
}

void FileLogger::openFile() {
    file_.open(path_, FileStream::kAppendLog);
    lines_ = 0;
}

void FileLogger::checkSize() {
    if (!file_.isOpen() || file_.size() < sizeLimit_) return;
    file_.close();
    rotateLogFile(path_);
    openFile();
}

void FileLogger::writeLine(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 2);
    text.append(line);
    text.append("\r\n");
    LockGuard guard(lock_);
    if (!file_.isOpen()) return;
    if (!file_.writeAll(text.data(), static_cast<int>(text.size()))) return;
    if (++lines_ % kLinesPerSizeCheck == 0) checkSize();
}

bool FileLogger::isOpen() {
    LockGuard guard(lock_);
    return file_.isOpen();
}

EchoFileLogger::EchoFileLogger(std::string path, std::int64_t sizeLimit)
    : FileLogger(std::move(path), sizeLimit) {}

void EchoFileLogger::writeLine(std::string_view line) {
    // One lock for both copies: standard output keeps its error code as plain state.
    LockGuard guard(lock_);
    FileLogger::writeLine(line);
    standardOutputStream().writeLine(line);
}

void installMainLog(bool enabled, bool verbose, const std::string& logDirectory) {
    std::unique_ptr<Logger> target;
    if (!enabled) {
        target = std::make_unique<NullLogger>();
    } else {
        std::string path = joinPath(logDirectory, "zelk.log");
        if (verbose) {
            target = std::make_unique<EchoFileLogger>(path, FileLogger::kMainLogSizeLimit);
        } else {
            target = std::make_unique<FileLogger>(path, FileLogger::kMainLogSizeLimit);
        }
    }
    GlobalLog& global = GlobalLog::instance();
    global.setTarget(std::move(target));
    global.setLevel(verbose ? LogLevel::Debug : LogLevel::Info);
}

}  // namespace zelk

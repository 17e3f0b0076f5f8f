#include "runtime/action_log.h"

#include "runtime/log.h"
#include "runtime/log_rotation.h"

namespace zelk {

ActionLog& ActionLog::instance() {
    static ActionLog* log = new ActionLog;
    return *log;
}

ActionLog::~ActionLog() { close(); }

bool ActionLog::open(const std::string& path) {
    LockGuard guard(lock_);
    if (file_.isOpen()) {
        buffer_->flush();
        buffer_.reset();
        file_.close();
    }
    path_ = path;
    bool opened = openFile();
    checkSize();
    return opened && file_.isOpen();
}

void ActionLog::close() {
    LockGuard guard(lock_);
    if (!file_.isOpen()) return;
    checkSize();
    if (!file_.isOpen()) return;
    buffer_->flush();
    buffer_.reset();
    file_.close();
}

bool ActionLog::isOpen() {
    LockGuard guard(lock_);
    return file_.isOpen();
}

bool ActionLog::openFile() {
    records_ = 0;
    if (!file_.open(path_, FileStream::kAppendLog)) {
        log(LogLevel::Error, "Failed to open file " + path_ + ": " + file_.lastErrorText());
        return false;
    }
    buffer_ = std::make_unique<BufferedStream>(file_, kBufferSize);
    return true;
}

void ActionLog::checkSize() {
    if (!file_.isOpen()) return;
    buffer_->flush();
    if (file_.size() < kSizeLimit) return;
    buffer_.reset();
    file_.close();
    rotateLogFile(path_);
    openFile();
}

bool ActionLog::writeRecord(std::span<const std::string> lines) {
    LockGuard guard(lock_);
    if (!file_.isOpen()) return false;
    bool written = true;
    for (const std::string& line : lines) {
        if (!buffer_->writeLine(line)) {
            written = false;
            break;
        }
    }
    return endRecord(written);
}

bool ActionLog::writeRecord(const std::function<void(Stream&)>& writer) {
    LockGuard guard(lock_);
    if (!file_.isOpen()) return false;
    writer(*buffer_);
    return endRecord(true);
}

bool ActionLog::endRecord(bool written) {
    written = buffer_->writeLine("") && written;
    written = buffer_->flush() && written;
    if (++records_ % kRecordsPerSizeCheck == 0) checkSize();
    return written;
}

}  // namespace zelk

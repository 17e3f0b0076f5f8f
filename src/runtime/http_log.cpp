#include "runtime/http_log.h"

#include "platform/process_info.h"
#include "runtime/date_time.h"
#include "runtime/log.h"
#include "runtime/log_rotation.h"
#include "runtime/scheduler.h"
#include "runtime/thread.h"

namespace zelk {
namespace {

class HttpLogFlusher : public Thread {
public:
    explicit HttpLogFlusher(HttpLog& log) : Thread("HTTP log flusher"), log_(log) {}
    void run() override { log_.flushWhenQuiet(); }

private:
    HttpLog& log_;
};

}  // namespace

HttpLog& HttpLog::instance() {
    static HttpLog* log = new HttpLog;
    return *log;
}

HttpLog::~HttpLog() { close(); }

bool HttpLog::open(const std::string& path) {
    LockGuard openClose(openCloseLock_);
    cancelFlusher();
    {
        LockGuard guard(lock_);
        closeFile();
        path_ = path;
        if (!openFile()) {
            log(LogLevel::Error, "Failed to create file " + path + ": " + file_.lastErrorText());
            return false;
        }
    }
    flusher_ = Scheduler::instance().schedule(std::make_unique<HttpLogFlusher>(*this),
                                              kFlushPeriodMs, true);
    return true;
}

void HttpLog::close() {
    LockGuard openClose(openCloseLock_);
    cancelFlusher();
    LockGuard guard(lock_);
    closeFile();
}

void HttpLog::cancelFlusher() {
    if (flusher_ == nullptr) return;
    Scheduler::instance().cancel(flusher_);
    flusher_ = nullptr;
}

bool HttpLog::openFile() {
    if (!file_.open(path_, FileStream::kAppendLog)) return false;
    buffer_ = std::make_unique<BufferedStream>(file_, kBufferSize);
    open_ = true;
    dirty_ = false;
    sinceWrite_.restart();
    return true;
}

void HttpLog::closeFile() {
    if (!file_.isOpen()) return;
    open_ = false;
    buffer_->flush();
    buffer_.reset();
    file_.close();
}

void HttpLog::write(std::string_view title, std::string_view head) {
    if (!isOpen()) return;
    std::string first(title);
    first += ", thread ";
    first += std::to_string(platform::currentThreadId());
    first += ", time ";
    first += formatDateTime(now());
    LockGuard guard(lock_);
    if (!file_.isOpen()) return;
    if (buffer_->writeLine(first) && buffer_->writeLine("")) {
        buffer_->writeString(head);
        buffer_->writeLine("");
    }
    dirty_ = true;
    sinceWrite_.restart();
}

void HttpLog::flushWhenQuiet() {
    LockGuard guard(lock_);
    if (sinceWrite_.elapsed() <= kQuietMs || !file_.isOpen() || !dirty_) return;
    buffer_->flush();
    dirty_ = false;
    if (file_.size() >= kSizeLimit) {
        closeFile();
        rotateLogFile(path_);
        if (!openFile()) {
            log(LogLevel::Error, "Failed to open file " + path_ + ": " + file_.lastErrorText());
        }
    }
    sinceWrite_.restart();
}

}  // namespace zelk

#include "support/log_capture.h"

namespace zelk::testing {

namespace {

class CapturingLogger : public Logger {
public:
    explicit CapturingLogger(std::shared_ptr<LogCapture::Record> record)
        : record_(std::move(record)) {}

    void log(LogLevel level, std::string_view message) override {
        std::lock_guard guard(record_->mutex);
        record_->lines.push_back({level, std::string(message)});
    }
    void writeLine(std::string_view line) override { log(LogLevel::Info, line); }

private:
    std::shared_ptr<LogCapture::Record> record_;
};

}  // namespace

LogCapture::LogCapture() : record_(std::make_shared<Record>()) {
    GlobalLog::instance().setTarget(std::make_unique<CapturingLogger>(record_));
}

LogCapture::~LogCapture() { GlobalLog::instance().setTarget(std::make_unique<NullLogger>()); }

std::vector<LogCapture::Line> LogCapture::lines() const {
    std::lock_guard guard(record_->mutex);
    return record_->lines;
}

std::vector<std::string> LogCapture::messagesStartingWith(std::string_view prefix) const {
    std::vector<std::string> result;
    for (const Line& line : lines()) {
        if (line.message.starts_with(prefix)) result.push_back(line.message);
    }
    return result;
}

bool LogCapture::contains(LogLevel level, std::string_view message) const {
    for (const Line& line : lines()) {
        if (line.level == level && line.message == message) return true;
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard guard(record_->mutex);
    record_->lines.clear();
}

}  // namespace zelk::testing

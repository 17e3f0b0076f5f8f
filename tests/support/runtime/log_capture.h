#pragma once
// Captures what the program logs while a test runs: installs a recording target into the
// GlobalLog at Debug level and puts a NullLogger back (at Info) when it goes out of scope.
// The records outlive the target, so code under test may replace the target meanwhile.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log.h"

namespace zelk::test {

struct LogRecord {
    LogLevel level;
    std::string message;
};

class LogCapture {
public:
    LogCapture() : records_(std::make_shared<Records>()) {
        GlobalLog::instance().setTarget(std::make_unique<Target>(records_));
        GlobalLog::instance().setLevel(LogLevel::Debug);
    }
    ~LogCapture() {
        GlobalLog::instance().setTarget(std::make_unique<NullLogger>());
        GlobalLog::instance().setLevel(LogLevel::Info);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const {
        std::lock_guard lock(records_->mutex);
        return records_->list;
    }
    // The messages logged at exactly this level, in order.
    std::vector<std::string> messages(LogLevel level) const {
        std::vector<std::string> result;
        for (const LogRecord& record : records()) {
            if (record.level == level) result.push_back(record.message);
        }
        return result;
    }
    std::vector<LogRecord> lines() const { return records(); }
    // The messages that begin with prefix, in order.
    std::vector<std::string> messagesStartingWith(std::string_view prefix) const {
        std::vector<std::string> result;
        for (const LogRecord& record : records()) {
            if (record.message.starts_with(prefix)) result.push_back(record.message);
        }
        return result;
    }
    // Whether exactly this message was logged at this level.
    bool contains(LogLevel level, std::string_view message) const {
        for (const LogRecord& record : records()) {
            if (record.level == level && record.message == message) return true;
        }
        return false;
    }
    void clear() {
        std::lock_guard lock(records_->mutex);
        records_->list.clear();
    }

private:
    struct Records {
        std::mutex mutex;
        std::vector<LogRecord> list;
    };
    class Target : public Logger {
    public:
        explicit Target(std::shared_ptr<Records> records) : records_(std::move(records)) {}
        void log(LogLevel level, std::string_view message) override {
            if (static_cast<int>(level) < minLevel_) return;
            std::lock_guard lock(records_->mutex);
            records_->list.push_back(LogRecord{level, std::string(message)});
        }
        void writeLine(std::string_view) override {}

    private:
        std::shared_ptr<Records> records_;
    };

    std::shared_ptr<Records> records_;
};

}  // namespace zelk::test

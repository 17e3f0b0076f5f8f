#pragma once
// What is logged while a test runs. CapturingLogger is a log target that keeps every
// message that reaches it, with its level and the line it was formatted into; LogCapture
// installs one into the GlobalLog for the length of a test. The records outlive the
// target, so code under test may replace the GlobalLog's target meanwhile.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/log.h"

namespace zelk::test {

struct LogRecord {
    LogLevel level;
    std::string message;
    std::string line;  // as the target formatted it: time, thread id, label, message
};

// Shared by a target and whoever reads what it kept.
class LogRecords {
public:
    void add(LogRecord record) {
        std::lock_guard lock(mutex_);
        list_.push_back(std::move(record));
    }
    std::vector<LogRecord> list() const {
        std::lock_guard lock(mutex_);
        return list_;
    }
    // The formatted lines, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        for (const LogRecord& record : list()) result.push_back(record.line);
        return result;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        list_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> list_;
};

// The level filter, the enabled switch and the line format stay those of Logger::log,
// which calls formatLine once for every message it lets through: the record is taken
// there, while level and message are still apart.
class CapturingLogger : public Logger {
public:
    explicit CapturingLogger(std::shared_ptr<LogRecords> records = std::make_shared<LogRecords>())
        : records_(std::move(records)) {}

    void formatLine(LogLevel level, std::string_view message, std::string& line) override {
        Logger::formatLine(level, message, line);
        records_->add(LogRecord{level, std::string(message), line});
    }
    void writeLine(std::string_view) override {}

    std::vector<LogRecord> records() const { return records_->list(); }
    std::vector<std::string> lines() const { return records_->lines(); }

private:
    std::shared_ptr<LogRecords> records_;
};

// Installs a CapturingLogger as the GlobalLog's target, at Debug level unless told
// otherwise, and puts a NullLogger back (at Info) when it goes out of scope.
class LogCapture {
public:
    explicit LogCapture(LogLevel level = LogLevel::Debug)
        : records_(std::make_shared<LogRecords>()) {
        auto target = std::make_unique<CapturingLogger>(records_);
        target_ = target.get();
        GlobalLog::instance().setTarget(std::move(target));
        GlobalLog::instance().setLevel(level);
    }
    ~LogCapture() {
        GlobalLog::instance().setTarget(std::make_unique<NullLogger>());
        GlobalLog::instance().setLevel(LogLevel::Info);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The installed target; valid until code under test replaces the GlobalLog's target.
    CapturingLogger& target() { return *target_; }

    std::vector<LogRecord> records() const { return records_->list(); }
    // The formatted lines, in order.
    std::vector<std::string> lines() const { return records_->lines(); }
    // The messages logged at exactly this level, in order.
    std::vector<std::string> messages(LogLevel level) const {
        std::vector<std::string> result;
        for (const LogRecord& record : records()) {
            if (record.level == level) result.push_back(record.message);
        }
        return result;
    }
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
    void clear() { records_->clear(); }

private:
    std::shared_ptr<LogRecords> records_;
    CapturingLogger* target_;  // owned by the GlobalLog
};

}  // namespace zelk::test

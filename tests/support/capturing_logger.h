#pragma once
// A log target that keeps every message with its level, and a guard that installs one
// into the GlobalLog for the life of a test and puts the discarding target back after.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/log.h"

namespace zelk::testing {

class CapturingLogger : public Logger {
public:
    void log(LogLevel level, std::string_view message) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(level, std::string(message));
    }
    void writeLine(std::string_view) override {}

    std::vector<std::pair<LogLevel, std::string>> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> messagesAt(LogLevel level) {
        std::vector<std::string> found;
        for (const auto& [lineLevel, message] : lines()) {
            if (lineLevel == level) found.push_back(message);
        }
        return found;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<LogLevel, std::string>> lines_;
};

class CapturedLog {
public:
    CapturedLog() {
        auto logger = std::make_unique<CapturingLogger>();
        logger_ = logger.get();
        GlobalLog::instance().setTarget(std::move(logger));
    }
    ~CapturedLog() { GlobalLog::instance().setTarget(std::make_unique<NullLogger>()); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    CapturingLogger& operator*() { return *logger_; }
    CapturingLogger* operator->() { return logger_; }

private:
    CapturingLogger* logger_;  // owned by the GlobalLog
};

}  // namespace zelk::testing

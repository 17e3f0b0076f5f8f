#pragma once
// A log target that keeps its lines in memory, for tests of what is logged.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log.h"

namespace zelk::test {

class CapturingLogger : public Logger {
public:
    void writeLine(std::string_view line) override {
        std::lock_guard guard(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Installs a CapturingLogger as the GlobalLog's target for one test and puts the
// discarding target back afterwards.
class CapturedGlobalLog {
public:
    CapturedGlobalLog() {
        auto target = std::make_unique<CapturingLogger>();
        logger_ = target.get();
        GlobalLog::instance().setTarget(std::move(target));
    }
    ~CapturedGlobalLog() { GlobalLog::instance().setTarget(std::make_unique<NullLogger>()); }
    CapturedGlobalLog(const CapturedGlobalLog&) = delete;
    CapturedGlobalLog& operator=(const CapturedGlobalLog&) = delete;

    CapturingLogger& logger() { return *logger_; }

private:
    CapturingLogger* logger_;
};

}  // namespace zelk::test

#pragma once
// Records every message that goes through the GlobalLog while the object lives, with its
// level, whatever the log level; the NullLogger is the target again afterwards. Lines
// may come from any thread (handler threads, the scheduler), so the record is locked.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log.h"

namespace zelk::testing {

class LogCapture {
public:
    struct Line {
        LogLevel level;
        std::string message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    // The messages that begin with prefix, in order.
    std::vector<std::string> messagesStartingWith(std::string_view prefix) const;
    // Whether exactly this message was logged at this level.
    bool contains(LogLevel level, std::string_view message) const;
    // Forgets what was recorded so far.
    void clear();

    struct Record {
        mutable std::mutex mutex;  // guards lines
        std::vector<Line> lines;
    };

private:
    // Shared with the installed target, which the GlobalLog deletes when it is replaced.
    std::shared_ptr<Record> record_;
};

}  // namespace zelk::testing

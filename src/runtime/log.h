#pragma once
// The process-wide log front. Every component reports through log(level, message); where
// the lines go is decided at run time by the target installed in the GlobalLog (nowhere
// until the configuration has been read).

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace zelk {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// The label a level carries in a log line; empty for Info.
std::string_view levelLabel(LogLevel level);

// The level of a logger that writes nothing at all.
constexpr int kWritesNothing = static_cast<int>(LogLevel::Error) + 1;

// Abstract log: filters by level, formats a line and hands it to writeLine.
class Logger {
public:
    Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    virtual ~Logger() = default;

    // Never throws: anything raised while formatting or writing is dropped.
    virtual void log(LogLevel level, std::string_view message);
    virtual void setLevel(LogLevel level) { minLevel_ = static_cast<int>(level); }
    virtual void writeLine(std::string_view line) = 0;
    virtual void formatLine(LogLevel level, std::string_view message, std::string& line);

    LogLevel level() const { return static_cast<LogLevel>(minLevel_.load()); }
    // The lowest level that this logger writes; kWritesNothing when it writes nothing.
    virtual int threshold() const { return enabled_ ? minLevel_.load() : kWritesNothing; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    void setName(std::string name) { name_ = std::move(name); }

protected:
    std::string name_;
    std::atomic<int> minLevel_{static_cast<int>(LogLevel::Info)};
    std::atomic<bool> enabled_{true};
};

// Discards everything: the target until the configuration says otherwise.
class NullLogger : public Logger {
public:
    void log(LogLevel, std::string_view) override {}
    void writeLine(std::string_view) override {}
    void formatLine(LogLevel, std::string_view, std::string&) override {}
    int threshold() const override { return kWritesNothing; }
};

namespace log_detail {
// The threshold of the GlobalLog's current target, kept apart from the object so that
// testing it is one atomic load and nothing else.
inline constinit std::atomic<int> threshold{kWritesNothing};
}  // namespace log_detail

// The one front that every message goes through. It owns its target. The level of the
// installed target is changed through the front (setLevel), which keeps logEnabled in step.
class GlobalLog : public Logger {
public:
    static GlobalLog& instance();

    void log(LogLevel level, std::string_view message) override;
    void setLevel(LogLevel level) override;
    void writeLine(std::string_view line) override;

    // Replaces (and deletes) the current target.
    void setTarget(std::unique_ptr<Logger> target);

private:
    GlobalLog();
    // Called with targetMutex_ held exclusively.
    void publishThreshold();
    // Targets are replaced while the scheduler thread may still log, so readers share
    // and the replacement is exclusive.
    std::shared_mutex targetMutex_;  // guards target_
    std::unique_ptr<Logger> target_;
};

// Whether a message at level would be written anywhere. Costs one atomic load, so that a
// caller can skip building a message that nobody reads:
//   if (logEnabled(LogLevel::Debug)) log(LogLevel::Debug, "Reusing " + endpoint.toString());
inline bool logEnabled(LogLevel level) {
    return static_cast<int>(level) >= log_detail::threshold.load(std::memory_order_relaxed);
}

inline void log(LogLevel level, std::string_view message) {
    if (logEnabled(level)) GlobalLog::instance().log(level, message);
}

}  // namespace zelk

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
};

// The one front that every message goes through. It owns its target.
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
    // Targets are replaced while the scheduler thread may still log, so readers share
    // and the replacement is exclusive.
    std::shared_mutex targetMutex_;  // guards target_
    std::unique_ptr<Logger> target_;
};

inline void log(LogLevel level, std::string_view message) {
    GlobalLog::instance().log(level, message);
}

}  // namespace zelk

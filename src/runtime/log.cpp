#include "runtime/log.h"

#include <mutex>
#include <utility>

#include "platform/process_info.h"
#include "runtime/date_time.h"

namespace zelk {

std::string_view levelLabel(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "";
        case LogLevel::Warning:
            return "WARNING";
        case LogLevel::Error:
            return "ERROR";
    }
    return "";
}

void Logger::log(LogLevel level, std::string_view message) {
    if (!enabled_ || static_cast<int>(level) < minLevel_) return;
    try {
        std::string line;
        formatLine(level, message, line);
        writeLine(line);
    } catch (...) {
        // Logging never throws to its caller; there is nowhere to report this.
    }
}

void Logger::formatLine(LogLevel level, std::string_view message, std::string& line) {
    line = formatDateTime(now());
    line += ' ';
    if (!name_.empty()) {
        line += name_;
        line += ' ';
    }
    line += std::to_string(platform::currentThreadId());
    line += ' ';
    std::string_view label = levelLabel(level);
    if (!label.empty()) {
        line += label;
        line += ": ";
    }
    line += message;
}

GlobalLog& GlobalLog::instance() {
    // Never destroyed: threads that outlive static destruction may still log.
    static GlobalLog* log = new GlobalLog;
    return *log;
}

GlobalLog::GlobalLog() : target_(std::make_unique<NullLogger>()) { publishThreshold(); }

void GlobalLog::publishThreshold() {
    log_detail::threshold.store(target_->threshold(), std::memory_order_relaxed);
}

void GlobalLog::log(LogLevel level, std::string_view message) {
    try {
        std::shared_lock lock(targetMutex_);
        target_->log(level, message);
    } catch (...) {
    }
}

void GlobalLog::setLevel(LogLevel level) {
    Logger::setLevel(level);
    std::unique_lock lock(targetMutex_);
    target_->setLevel(level);
    publishThreshold();
}

void GlobalLog::writeLine(std::string_view line) {
    std::shared_lock lock(targetMutex_);
    target_->writeLine(line);
}

void GlobalLog::setTarget(std::unique_ptr<Logger> target) {
    if (!target) target = std::make_unique<NullLogger>();
    std::unique_ptr<Logger> old;
    {
        std::unique_lock lock(targetMutex_);
        old = std::exchange(target_, std::move(target));
        publishThreshold();
    }
}

}  // namespace zelk

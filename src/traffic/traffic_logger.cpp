#include "traffic/traffic_logger.h"

#include <ctime>
#include <utility>
#include <vector>

#include "runtime/directory_listing.h"
#include "runtime/file_system.h"
#include "runtime/log.h"
#include "runtime/scheduler.h"
#include "runtime/text.h"

namespace zelk {

// The periodic save. Often while the serving period is young (a fresh start is when a
// crash is most likely), rarely later, when a lost save would cost little.
class TrafficLogger::SaveTask : public Thread {
public:
    explicit SaveTask(TrafficLogger& logger) : logger_(logger) {}

    void run() override {
        ++runs_;
        if (savesOnRun(runs_)) logger_.save();
    }

private:
    TrafficLogger& logger_;
    unsigned runs_ = 0;
};

namespace {

std::int64_t systemSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

constexpr std::string_view kFilePrefix = "traffic";
constexpr int kOldestYear = 2000;
constexpr int kNewestYear = 2100;

}  // namespace

TrafficLogger::TrafficLogger() : TrafficLogger(systemSeconds) {}

TrafficLogger::TrafficLogger(Clock clock) : clock_(std::move(clock)) {}

TrafficLogger::~TrafficLogger() {
    if (saveTask_) Scheduler::instance().cancel(saveTask_);
}

DateTime TrafficLogger::today() const { return fromEpochSeconds(clock_()).date(); }

void TrafficLogger::placeInHour(std::int64_t seconds, DateTime& day, int& hour) {
    if (seconds < hourStart_ || seconds >= hourEnd_) {
        // Once an hour: the local time is worked out under the process-wide time lock.
        DateTime local = fromEpochSeconds(seconds);
        hourDay_ = local.date();
        hour_ = local.hour;
        hourStart_ = seconds - local.minute * 60 - local.second;
        hourEnd_ = local.isEmpty() ? hourStart_ : hourStart_ + 3600;
    }
    day = hourDay_;
    hour = hour_;
}

void TrafficLogger::recordTransfer(const std::string& host, const std::string& user,
                                   double bytesRead, double bytesWritten) {
    if (host.empty() || !(bytesRead >= 1) || !(bytesWritten >= 1)) return;
    std::int64_t seconds = clock_();
    // The key is built before the lock is taken, so that only the map update waits.
    PendingKey key{DateTime(), host, normalizeUser(user)};
    int hour = 0;
    LockGuard guard(countLock_);
    placeInHour(seconds, std::get<0>(key), hour);
    if (std::get<0>(key).isEmpty()) return;
    PendingCounts& counts = pending_[std::move(key)];
    counts.connects += 1;
    counts.read.addAt(hour, bytesRead);
    counts.written.addAt(hour, bytesWritten);
}

void TrafficLogger::mergePending() {
    PendingMap batch;
    {
        LockGuard guard(countLock_);
        batch.swap(pending_);
    }
    // Ordered by day first, so each day is switched to once.
    for (const auto& [key, counts] : batch) {
        const auto& [day, host, user] = key;
        if (day != day_) switchToDay(day);
        TrafficRecord record;
        record.date = day;
        record.host = host;
        record.user = user;
        record.connects = counts.connects;
        record.read = counts.read;
        record.written = counts.written;
        table_.add(record);
        modified_ = true;
    }
}

void TrafficLogger::switchToDay(const DateTime& day) {
    if (modified_) writeDay();
    day_ = day;
    table_.clear();
    loadTrafficDay(directory_, day_, table_);
    modified_ = false;
}

void TrafficLogger::writeDay() {
    // A failed write keeps the flag, so the next save tries again with the same counts.
    modified_ = !saveTrafficDay(directory_, day_, table_);
}

void TrafficLogger::save() {
    LockGuard guard(fileLock_);
    if (directory_.empty()) return;
    mergePending();
    DateTime now = today();
    if (!now.isEmpty() && now != day_) switchToDay(now);
    if (modified_) writeDay();
}

void TrafficLogger::setDirectory(const std::string& path) {
    Thread* task;
    {
        LockGuard guard(fileLock_);
        task = std::exchange(saveTask_, nullptr);
    }
    // Not under the file lock: cancel waits for a save in progress, which takes it.
    if (task) Scheduler::instance().cancel(task);
    {
        LockGuard guard(fileLock_);
        if (!directory_.empty()) {
            mergePending();
            if (modified_) writeDay();
        }
        directory_ = path;
        if (path.empty()) return;
        // Today, not the day of an earlier period (none at the first start): the files
        // kept are this year's and last year's.
        day_ = today();
        if (day_.day % 4 == kCleanupDayRemainder) deleteOldFiles();
        table_.clear();
        loadTrafficDay(directory_, day_, table_);
        modified_ = false;
    }
    Thread* scheduled =
        Scheduler::instance().schedule(std::make_unique<SaveTask>(*this), kSavePeriodMs, true);
    LockGuard guard(fileLock_);
    saveTask_ = scheduled;
}

std::string TrafficLogger::directory() const {
    LockGuard guard(fileLock_);
    return directory_;
}

bool TrafficLogger::saveScheduled() const {
    Thread* task;
    {
        LockGuard guard(fileLock_);
        task = saveTask_;
    }
    return task != nullptr && Scheduler::instance().isQueued(task);
}

void TrafficLogger::loadDateRange(TrafficTable& table, const DateTime& first,
                                  const DateTime& last) const {
    loadTrafficRange(directory(), first, last, table);
}

TrafficTable TrafficLogger::snapshot() {
    LockGuard guard(fileLock_);
    if (!directory_.empty()) mergePending();
    return table_;
}

void TrafficLogger::deleteOldFiles() {
    log(LogLevel::Debug, "Checking old traffic files in " + directory_);
    std::vector<std::string> old;
    DirectoryListing listing;
    DirectoryEntry entry;
    if (listing.open(directory_)) {
        while (listing.next(entry)) {
            if (entry.isDirectory || !entry.name.starts_with(kFilePrefix)) continue;
            std::string_view name = entry.name;
            int year = toInt(name.substr(kFilePrefix.size(), 4), 0);
            if (year >= kOldestYear && year <= kNewestYear && year < day_.year - 1) {
                old.push_back(entry.path);
            }
        }
    }
    for (const std::string& path : old) {
        if (deleteFile(path)) log(LogLevel::Info, "Deleted old traffic file " + path);
    }
}

}  // namespace zelk

#pragma once
// The traffic accounting of the proxy: every finished server connection and tunnel reports
// its host, user and byte counts here, and the logger keeps today's counts per host and
// user, split into the 24 hours, in the file of the day in the data directory
// ("traffic" and the date). The file is rewritten whole and atomically by a save task on
// the Scheduler (every 3.1 s during the first 10 minutes of a serving period, about every
// 99 s after that), when the logger stops, and when the day changes; so a crash loses at
// most the counts since the last save and never the file. Starting again on the same day
// reads the file back, so the counts go on from there. Files of the year before last are
// deleted at start on every fourth day of the month.
//
// Reports come from every handler thread at once and from the pool's expiry on the
// scheduler thread, so they never wait for a file: a report only adds its counts into a
// small map of counts not yet saved, under a lock held for that one map update. The save
// task moves that map out under the same lock (a swap), merges it into the day's table
// and writes the file under a second lock that reports never take.
//
// The server owns one per process (among its components): setDirectory with the data
// directory starts it at the start of a serving period, an empty path stops it at the end.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "runtime/date_time.h"
#include "runtime/lock.h"
#include "runtime/thread.h"
#include "traffic/traffic_table.h"
#include "upstream/traffic_sink.h"

namespace zelk {

class TrafficLogger : public TrafficSink {
public:
    static constexpr unsigned kSavePeriodMs = 3100;
    // The save task writes on each of its first runs, then on every 32nd run only.
    static constexpr unsigned kEveryRunSaves = 199;
    static constexpr unsigned kLaterSaveEvery = 32;
    // The days of the month (remainder by 4) on which old files are looked for at start.
    static constexpr int kCleanupDayRemainder = 1;

    // Seconds since 1970 of the present moment; tests give their own.
    using Clock = std::function<std::int64_t()>;

    // Stopped: no directory. Uses the system clock.
    TrafficLogger();
    explicit TrafficLogger(Clock clock);
    ~TrafficLogger() override;

    // Counts a finished transfer into the current hour of the current day. Nothing is
    // counted when the host is empty or either count is below one byte.
    void recordTransfer(const std::string& host, const std::string& user, double bytesRead,
                        double bytesWritten) override;

    // Starts the logger on a directory, moves it to another, or (empty) stops it: the
    // pending counts are written to the old directory first. Starting reloads today's file
    // and schedules the save task. Called by the server's thread.
    void setDirectory(const std::string& path);
    // Where the day files are; empty while stopped.
    std::string directory() const;

    // What each run of the save task does when it writes: follows the day, then writes the
    // day's file when counts arrived since the last write. Tests call it directly.
    void save();
    // Whether the save task's run of this number (from 1) writes.
    static bool savesOnRun(unsigned run) {
        return run <= kEveryRunSaves || run % kLaterSaveEvery == 0;
    }
    // Empties the table and loads the files of first to last from the directory.
    void loadDateRange(TrafficTable& table, const DateTime& first, const DateTime& last) const;

    // Today's counts as the next save would write them (pending reports included), for
    // tests and diagnostics.
    TrafficTable snapshot();
    // Whether a save task is queued on the Scheduler.
    bool saveScheduled() const;

private:
    class SaveTask;
    // Reports not yet in the table, by day, host and user.
    using PendingKey = std::tuple<DateTime, std::string, std::string>;
    struct PendingCounts {
        double connects = 0;
        HourlyCounts read;
        HourlyCounts written;
    };
    using PendingMap = std::map<PendingKey, PendingCounts>;

    DateTime today() const;
    // The day and hour of the moment, from the cached hour when it is still current.
    void placeInHour(std::int64_t seconds, DateTime& day, int& hour);
    // The following run under fileLock_.
    void mergePending();
    void switchToDay(const DateTime& day);
    void writeDay();
    void deleteOldFiles();

    const Clock clock_;

    Lock countLock_;  // guards pending_ and the cached hour; held only for a map update
    PendingMap pending_;
    std::int64_t hourStart_ = 0;  // [hourStart_, hourEnd_) is the local hour hourDay_/hour_
    std::int64_t hourEnd_ = 0;
    DateTime hourDay_;
    int hour_ = 0;

    mutable Lock fileLock_;  // guards everything below; taken before countLock_
    std::string directory_;
    DateTime day_;  // the day that table_ holds
    bool modified_ = false;
    TrafficTable table_;
    Thread* saveTask_ = nullptr;  // owned by the Scheduler while queued
};

}  // namespace zelk

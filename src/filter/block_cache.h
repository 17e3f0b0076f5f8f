#pragma once
// BlockCache: the dynamic block list. It remembers, per user and host, every block or
// redirect that a filter decided, for a week, so that the next request for the same
// resource is answered before any filter runs, and so that a server's redirect to what was
// blocked is blocked too. The entries are kept in the file "blockcache" of the data
// directory between runs: loaded when the cache is opened, saved a few ticks after a
// change (the wait grows with every save) and when it is closed, the file rewritten as a
// whole each time.
//
// One process-wide instance, opened and closed by the server per serving period. Request
// threads look up and store, the scheduler runs the tick every 1100 ms, the server and its
// watcher clear it, and the filter manager removes a filter's entries while it holds its
// own lock. Every operation holds the cache's lock for its whole run, the writing of the
// file included. Lock order: the scheduler's, then the filter manager's, then this one.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "filter/block_mode.h"
#include "http/url.h"
#include "runtime/date_time.h"
#include "runtime/lock.h"
#include "runtime/stream.h"
#include "runtime/thread.h"

namespace zelk {

class BlockCache {
public:
    // One decision.
    struct Entry {
        std::string filter;  // the name of the filter that decided
        BlockMode mode;      // disconnect, or redirect to mode.target
        DateTime time;       // when it was stored, by the cache's clock
        // Stored under the request's path (which also covers longer paths beginning with
        // it); otherwise under the path's directory.
        bool exact = true;

        bool operator==(const Entry&) const = default;
    };

    static constexpr std::int64_t kAgeLimitSeconds = 604800;  // a week
    static constexpr unsigned kTickMs = 1100;
    // Ticks between a change and its save: the first wait, growing by one per save.
    static constexpr int kFirstSaveThreshold = 5;
    static constexpr int kLastSaveThreshold = 1200;
    // More host keys than this make the expiry drop ever younger entries, down to ages of
    // kShortestAgeSeconds.
    static constexpr std::size_t kHostKeyLimit = 1000;
    static constexpr std::int64_t kShortestAgeSeconds = 30;

    // Never destroyed: detached handler threads may still ask it while the process exits.
    static BlockCache& instance();

    // tickMs: the period of the tick while the cache is open; 0 leaves the ticking to the
    // owner (tests).
    explicit BlockCache(unsigned tickMs = kTickMs);
    ~BlockCache();
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // Closes, then (for a non-empty path) loads the file and starts the tick.
    void open(const std::string& path);
    // Stops the tick, saves when anything changed, forgets the file.
    void close();

    // The decision stored for the URL's host and path (or a path it begins with) and the
    // user; none when there is none.
    std::optional<Entry> lookup(const Url& url, std::string_view user) const;
    // Stores the entry under the URL and the user with the cache's current time, replacing
    // one under the same keys.
    void store(const Url& url, std::string_view user, Entry entry);
    // Deletes the entries of the filter; how many there were.
    int removeFilter(std::string_view filterName);
    // Forgets every entry (whether a save is due stays as it was).
    void clear();

    // The periodic step: the clock moves on, and a change is saved once the save
    // threshold of ticks has passed since it, after the expiry.
    void tick();
    void tick(const DateTime& now);

    // Replaces the entries by the records of the file's lines, dropping those older than a
    // week before now; false when the stream reports an error. Records that cannot be
    // stored (no host or path, an unreadable time, cut off by the end of the file) are
    // counted in damagedRecords. Nothing is logged.
    bool load(Stream& input, const DateTime& now, int* damagedRecords = nullptr);
    // Writes the record of every entry not older than a week, in key order, and deletes
    // the older ones; false when a write failed.
    [[nodiscard]] bool writeTo(Stream& out);

    // For tests and the pages: the counts of entries and of host keys, the file name
    // (empty while closed), whether a save is due.
    std::size_t size() const;
    std::size_t hostCount() const;
    std::string fileName() const;
    bool isDirty() const;
    int saveThreshold() const;

private:
    using PathMap = std::map<std::string, Entry, std::less<>>;
    struct Host {
        std::string user;
        std::string host;  // lower case, with ":" and the port when it is not 80
        PathMap paths;
    };
    using HostMap = std::map<std::string, Host, std::less<>>;

    class TickAction;

    // Under lock_.
    void loadFile();
    void save();
    void expire();
    // Deletes the entries stored before cutoff and the host keys left empty; true when
    // anything went.
    bool dropBefore(const DateTime& cutoff);
    void markDirty();
    void put(std::string hostKey, std::string_view user, std::string_view host, std::string pathKey,
             Entry entry);

    const unsigned tickMs_;
    mutable Lock lock_;  // guards everything below
    DateTime now_;
    DateTime cutoff_;
    std::string fileName_;
    int ticks_ = 0;
    int saveThreshold_ = kFirstSaveThreshold;
    HostMap hosts_;
    bool dirty_ = false;

    // Scheduling and cancelling wait for a tick in progress, which waits for lock_: the
    // tick is started and stopped outside lock_, under a lock of its own.
    Lock timerLock_;           // guards timer_
    Thread* timer_ = nullptr;  // owned by the Scheduler while queued
};

}  // namespace zelk

#pragma once
// Subscriptions to block lists: a Blacklist with "list_url" takes its list from that
// address, fetched when the subscription is made (at start) and again every
// "list_refresh" days (fractions allowed). Each fetched list that holds a usable rule is
// saved atomically in the data directory, one file per filter, and read from there at
// the next start, so a Blacklist works before (and without) the next fetch. A failed
// fetch, or an answer without a usable rule, is logged and changes nothing: the rules in
// use and the saved copy stay.
//
// The fetching itself is a port: the server implements it over its own server
// connections. The process-wide registry hands out one subscription per filter name and
// address, shared by the filter and its clones; it forgets subscriptions nobody holds.
// Fetches run one at a time on a worker, started by a periodic check on the Scheduler;
// request threads read the rules through a Published value without a lock.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filter/adblock_list.h"
#include "filter/published.h"
#include "runtime/date_time.h"
#include "runtime/thread.h"

namespace zelk {

class BlockListFetcher {
public:
    virtual ~BlockListFetcher() = default;
    // The whole body of the address's 200 answer; false with the reason otherwise.
    virtual bool fetch(const std::string& url, std::string& body, std::string& reason) = 0;
};

class BlockListSubscription {
public:
    using Clock = std::chrono::steady_clock;

    struct Status {
        DateTime lastFetched;  // empty: not fetched by this process yet
        DateTime lastAttempt;
        std::string lastError;  // of the last attempt; empty when it succeeded
    };

    BlockListSubscription(std::string filterName, std::string url, double refreshDays);

    const std::string& filterName() const { return filterName_; }
    const std::string& url() const { return url_; }
    // The rules in use (none until a list was read); see Published::current.
    const LoadedBlockList& current() const { return rules_.current(); }
    std::shared_ptr<const LoadedBlockList> rules() const { return rules_.get(); }
    Status status() const;
    void setRefreshDays(double days);

private:
    friend class BlockListSubscriptions;

    const std::string filterName_;
    const std::string url_;
    Published<LoadedBlockList> rules_;
    mutable std::mutex mutex_;  // guards everything below
    Status status_;
    Clock::duration refresh_;
    Clock::time_point due_;
    bool savedCopyRead_ = false;
};

class BlockListSubscriptions {
public:
    static constexpr unsigned kCheckPeriodMs = 1000;

    // The process's registry.
    static BlockListSubscriptions& instance();
    BlockListSubscriptions() = default;
    BlockListSubscriptions(const BlockListSubscriptions&) = delete;
    BlockListSubscriptions& operator=(const BlockListSubscriptions&) = delete;
    ~BlockListSubscriptions();

    // The subscription of that filter to that address; the same one while someone holds it.
    std::shared_ptr<BlockListSubscription> subscribe(const std::string& filterName,
                                                     const std::string& url, double refreshDays);

    // From now on the saved copies live in dataDirectory and fetcher fetches. With
    // schedule set, a periodic check fetches what is due on a worker; otherwise the owner
    // calls refreshDue.
    void start(const std::string& dataDirectory, std::shared_ptr<BlockListFetcher> fetcher,
               bool schedule = true);
    // Ends the periodic check and lets go of the fetcher, after a fetch under way.
    void stop();

    // Fetches every subscription that is due at now, on the caller's thread; the number
    // of fetches tried.
    int refreshDue(BlockListSubscription::Clock::time_point now);
    // The file of a filter's saved copy in the data directory.
    std::string savedCopyPath(const std::string& filterName) const;

private:
    void readSavedCopy(BlockListSubscription& subscription);
    void fetch(BlockListSubscription& subscription, BlockListFetcher& fetcher,
               BlockListSubscription::Clock::time_point now);
    // Due subscriptions are fetched on a worker, one run at a time.
    void startDueFetches();
    class Check;
    class Run;

    std::mutex mutex_;  // guards everything below
    std::string dataDirectory_;
    std::shared_ptr<BlockListFetcher> fetcher_;
    std::vector<std::weak_ptr<BlockListSubscription>> subscriptions_;
    Thread* check_ = nullptr;  // owned by the Scheduler while queued
    std::mutex runMutex_;      // held by the fetching run
};

}  // namespace zelk

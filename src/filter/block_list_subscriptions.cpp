#include "filter/block_list_subscriptions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "filter/block_cache.h"
#include "runtime/crc32.h"
#include "runtime/file_replacement.h"
#include "runtime/file_stream.h"
#include "runtime/log.h"
#include "runtime/path.h"
#include "runtime/scheduler.h"

namespace zelk {

namespace {

using Clock = BlockListSubscription::Clock;

// A failed fetch is tried again after the refresh interval, or after an hour when that
// is sooner, so that a short outage of the origin does not cost days.
constexpr auto kRetryAfterFailure = std::chrono::hours(1);

Clock::duration daysToDuration(double days) {
    double seconds = std::clamp(days, 1e-6, 3650.0) * 86400.0;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

BlockListSubscription::BlockListSubscription(std::string filterName, std::string url,
                                             double refreshDays)
    : filterName_(std::move(filterName)),
      url_(std::move(url)),
      rules_(std::make_shared<const LoadedBlockList>()),
      refresh_(daysToDuration(refreshDays)),
      due_(Clock::now()) {}

BlockListSubscription::Status BlockListSubscription::status() const {
    std::lock_guard guard(mutex_);
    return status_;
}

void BlockListSubscription::setRefreshDays(double days) {
    std::lock_guard guard(mutex_);
    Clock::duration refresh = daysToDuration(days);
    // A shorter interval takes effect from the last attempt on, not after the old one.
    due_ = due_ - refresh_ + refresh;
    refresh_ = refresh;
}

class BlockListSubscriptions::Run : public Thread {
public:
    explicit Run(BlockListSubscriptions& owner) : Thread("Block lists"), owner_(owner) {}
    void run() override {
        std::unique_lock running(owner_.runMutex_, std::try_to_lock);
        if (running.owns_lock()) owner_.refreshDue(Clock::now());
    }

private:
    BlockListSubscriptions& owner_;
};

class BlockListSubscriptions::Check : public Thread {
public:
    explicit Check(BlockListSubscriptions& owner) : Thread("Block list check"), owner_(owner) {}
    void run() override { owner_.startDueFetches(); }

private:
    BlockListSubscriptions& owner_;
};

BlockListSubscriptions& BlockListSubscriptions::instance() {
    // Never destroyed: workers and the Scheduler may still reach it at process exit.
    static auto* registry = new BlockListSubscriptions;
    return *registry;
}

BlockListSubscriptions::~BlockListSubscriptions() { stop(); }

std::shared_ptr<BlockListSubscription> BlockListSubscriptions::subscribe(
    const std::string& filterName, const std::string& url, double refreshDays) {
    std::shared_ptr<BlockListSubscription> subscription;
    bool readCopy = false;
    {
        std::lock_guard guard(mutex_);
        std::erase_if(subscriptions_, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : subscriptions_) {
            auto held = weak.lock();
            if (held && held->filterName() == filterName && held->url() == url) {
                held->setRefreshDays(refreshDays);
                return held;
            }
        }
        subscription = std::make_shared<BlockListSubscription>(filterName, url, refreshDays);
        subscriptions_.push_back(subscription);
        readCopy = !dataDirectory_.empty();
    }
    if (readCopy) readSavedCopy(*subscription);
    return subscription;
}

void BlockListSubscriptions::start(const std::string& dataDirectory,
                                   std::shared_ptr<BlockListFetcher> fetcher, bool schedule) {
    stop();
    std::vector<std::shared_ptr<BlockListSubscription>> waiting;
    {
        std::lock_guard guard(mutex_);
        dataDirectory_ = dataDirectory;
        fetcher_ = std::move(fetcher);
        for (const auto& weak : subscriptions_) {
            if (auto held = weak.lock()) waiting.push_back(std::move(held));
        }
    }
    for (const auto& subscription : waiting) readSavedCopy(*subscription);
    if (schedule) {
        Thread* check =
            Scheduler::instance().schedule(std::make_unique<Check>(*this), kCheckPeriodMs, true);
        std::lock_guard guard(mutex_);
        check_ = check;
    }
}

void BlockListSubscriptions::stop() {
    Thread* check = nullptr;
    {
        std::lock_guard guard(mutex_);
        check = std::exchange(check_, nullptr);
        fetcher_.reset();
    }
    if (check) Scheduler::instance().cancel(check);
    // The fetcher borrows the server's connections: a fetch under way (bounded by the
    // server time-out) ends before they go.
    std::lock_guard running(runMutex_);
}

std::string BlockListSubscriptions::savedCopyPath(const std::string& filterName) const {
    // Filter names may hold anything; the file name keeps letters and digits and tells
    // names apart that differ elsewhere by their checksum.
    std::string name = "blocklist_";
    for (char c : filterName) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a'), plain = true;
        name += plain ? c : '_';
        if (name.size() > 60) break;
    }
    char checksum[16];
    std::snprintf(checksum, sizeof checksum, "_%08x", crc32Update(0, filterName));
    return joinPath(dataDirectory_, name + checksum);
}

void BlockListSubscriptions::readSavedCopy(BlockListSubscription& subscription) {
    std::string path;
    {
        std::lock_guard guard(mutex_);
        if (dataDirectory_.empty()) return;
        path = savedCopyPath(subscription.filterName());
    }
    {
        std::lock_guard guard(subscription.mutex_);
        if (subscription.savedCopyRead_) return;
        subscription.savedCopyRead_ = true;
    }
    if (!subscription.rules_.current().rules.empty()) return;
    FileStream file;
    std::string text;
    if (!file.open(path, FileStream::kReadExisting)) return;  // not fetched before
    if (!readAll(file, text) || file.error() != 0) {
        log(LogLevel::Warning, "Block list of " + subscription.filterName() +
                                   " cannot be read from its saved copy " + path);
        return;
    }
    auto loaded = std::make_shared<LoadedBlockList>();
    loaded->rules = readAdblockList(text);
    loaded->source = subscription.url() + " (saved copy " + path + ")";
    loaded->loaded = now();
    if (loaded->rules.empty()) return;
    log(LogLevel::Info, "Block list of " + subscription.filterName() + " read from " +
                            loaded->source + ": " + std::to_string(loaded->rules.taken) +
                            " rules taken, " + std::to_string(loaded->rules.skipped) + " skipped");
    subscription.rules_.publish(std::move(loaded));
}

void BlockListSubscriptions::startDueFetches() {
    {
        // This runs on the Scheduler, whose other work must never wait on block lists:
        // when the registry is busy, the next check looks again.
        std::unique_lock guard(mutex_, std::try_to_lock);
        if (!guard.owns_lock() || !fetcher_) return;
        bool due = false;
        Clock::time_point at = Clock::now();
        for (const auto& weak : subscriptions_) {
            auto held = weak.lock();
            if (!held) continue;
            std::lock_guard subscriptionGuard(held->mutex_);
            due = due || held->due_ <= at;
        }
        if (!due) return;
    }
    WorkerPool::shared().start(std::make_unique<Run>(*this));
}

int BlockListSubscriptions::refreshDue(Clock::time_point at) {
    std::vector<std::shared_ptr<BlockListSubscription>> due;
    std::shared_ptr<BlockListFetcher> fetcher;
    {
        std::lock_guard guard(mutex_);
        fetcher = fetcher_;
        if (!fetcher) return 0;
        for (const auto& weak : subscriptions_) {
            auto held = weak.lock();
            if (!held) continue;
            std::lock_guard subscriptionGuard(held->mutex_);
            if (held->due_ <= at) due.push_back(std::move(held));
        }
    }
    for (const auto& subscription : due) fetch(*subscription, *fetcher, at);
    return static_cast<int>(due.size());
}

void BlockListSubscriptions::fetch(BlockListSubscription& subscription, BlockListFetcher& fetcher,
                                   Clock::time_point at) {
    const std::string& name = subscription.filterName();
    log(LogLevel::Debug, "Fetching block list of " + name + " from " + subscription.url());
    std::string body;
    std::string reason;
    bool fetched = fetcher.fetch(subscription.url(), body, reason);
    std::shared_ptr<LoadedBlockList> loaded;
    if (fetched) {
        loaded = std::make_shared<LoadedBlockList>();
        loaded->rules = readAdblockList(body);
        loaded->source = subscription.url();
        loaded->loaded = now();
        if (loaded->rules.empty()) {
            fetched = false;
            reason = "the answer holds no rule that can be used";
        }
    }
    bool keeping = !subscription.rules_.current().rules.empty();
    {
        std::lock_guard guard(subscription.mutex_);
        subscription.status_.lastAttempt = now();
        subscription.status_.lastError = fetched ? std::string() : reason;
        if (fetched) subscription.status_.lastFetched = subscription.status_.lastAttempt;
        Clock::duration wait = subscription.refresh_;
        if (!fetched) wait = std::min<Clock::duration>(wait, kRetryAfterFailure);
        subscription.due_ = at + wait;
    }
    if (!fetched) {
        log(LogLevel::Warning, "Block list of " + name + " cannot be fetched from " +
                                   subscription.url() + ": " + reason +
                                   (keeping ? "; keeping the rules in use" : ""));
        return;
    }
    std::string path;
    {
        std::lock_guard guard(mutex_);
        if (!dataDirectory_.empty()) path = savedCopyPath(name);
    }
    if (!path.empty() && !replaceFileAtomically(path, body)) {
        log(LogLevel::Error, "Block list of " + name + " cannot be saved to " + path);
    }
    log(LogLevel::Info, "Block list of " + name + " read from " + loaded->source + ": " +
                            std::to_string(loaded->rules.taken) + " rules taken, " +
                            std::to_string(loaded->rules.skipped) + " skipped");
    subscription.rules_.publish(std::move(loaded));
    // Decisions taken by the old rules must not outlive them in the block cache.
    BlockCache::instance().removeFilter(name);
}

}  // namespace zelk

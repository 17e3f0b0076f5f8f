#include "filter/block_cache.h"

#include <memory>
#include <utility>

#include "runtime/log.h"
#include "runtime/record_file.h"
#include "runtime/scheduler.h"
#include "runtime/text.h"

namespace zelk {

namespace {

// "user;host" with ":port" unless the port is 80 (or none).
std::string hostPart(const Url& url) {
    std::string host = toLower(url.host());
    if (url.port() != 0 && url.port() != 80) {
        host += ':';
        host += formatInt(url.port());
    }
    return host;
}

std::string hostKey(std::string_view user, std::string_view host) {
    std::string key;
    key.reserve(user.size() + 1 + host.size());
    key += user;
    key += ';';
    key += host;
    return key;
}

// The path up to its first '&', lower-cased; "/" for a URL without a path.
std::string pathKey(const Url& url) {
    std::string_view path = url.path();
    path = path.substr(0, path.find('&'));
    if (path.empty()) return "/";
    return toLower(path);
}

// What an entry that is not exact covers: everything below the path's directory.
std::string directoryKey(std::string key) {
    std::size_t slash = key.rfind('/');
    if (slash == std::string::npos) return "/";
    key.resize(slash + 1);
    return key;
}

std::size_t commonPrefixLength(std::string_view a, std::string_view b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

// The periodic tick of an open cache, queued on the scheduler.
class BlockCache::TickAction : public Thread {
public:
    explicit TickAction(BlockCache& cache) : cache_(cache) {}
    void run() override { cache_.tick(); }

private:
    BlockCache& cache_;
};

BlockCache& BlockCache::instance() {
    static BlockCache* cache = new BlockCache;
    return *cache;
}

BlockCache::BlockCache(unsigned tickMs)
    : tickMs_(tickMs), now_(zelk::now()), cutoff_(addSeconds(now_, -kAgeLimitSeconds)) {}

BlockCache::~BlockCache() { close(); }

void BlockCache::open(const std::string& path) {
    LockGuard timerGuard(timerLock_);
    close();
    if (path.empty()) return;
    {
        LockGuard guard(lock_);
        fileName_ = path;
        loadFile();
    }
    if (tickMs_ == 0) return;
    timer_ = Scheduler::instance().schedule(std::make_unique<TickAction>(*this), tickMs_, true);
}

void BlockCache::close() {
    LockGuard timerGuard(timerLock_);
    if (timer_ != nullptr) Scheduler::instance().cancel(std::exchange(timer_, nullptr));
    LockGuard guard(lock_);
    if (dirty_) save();
    fileName_.clear();
}

std::optional<BlockCache::Entry> BlockCache::lookup(const Url& url, std::string_view user) const {
    std::string key = hostKey(user, hostPart(url));
    LockGuard guard(lock_);
    auto host = hosts_.find(key);
    if (host == hosts_.end()) return std::nullopt;
    const PathMap& paths = host->second.paths;
    std::string path = pathKey(url);
    auto exact = paths.find(path);
    if (exact != paths.end()) return exact->second;
    // Otherwise the first key in order that begins the path, which is the shortest. It is
    // found without walking the map: the greatest key not after a prefix of the path either
    // begins that prefix, or shares a shorter start with it than any key that could.
    const Entry* found = nullptr;
    std::string_view probe = path;
    while (!probe.empty()) {
        auto below = paths.upper_bound(probe);
        if (below == paths.begin()) break;
        --below;
        std::string_view candidate = below->first;
        if (probe.starts_with(candidate)) {
            found = &below->second;
            if (candidate.empty()) break;
            probe = probe.substr(0, candidate.size() - 1);
        } else {
            probe = probe.substr(0, commonPrefixLength(candidate, probe));
        }
    }
    if (found == nullptr) return std::nullopt;
    return *found;
}

void BlockCache::store(const Url& url, std::string_view user, Entry entry) {
    std::string host = hostPart(url);
    std::string key = hostKey(user, host);
    std::string path = pathKey(url);
    if (!entry.exact) path = directoryKey(std::move(path));
    LockGuard guard(lock_);
    entry.time = now_;
    put(std::move(key), user, host, std::move(path), std::move(entry));
    markDirty();
}

void BlockCache::put(std::string key, std::string_view user, std::string_view host,
                     std::string path, Entry entry) {
    auto [slot, added] = hosts_.try_emplace(std::move(key));
    if (added) {
        slot->second.user = user;
        slot->second.host = host;
    }
    slot->second.paths.insert_or_assign(std::move(path), std::move(entry));
}

void BlockCache::markDirty() {
    // The wait for the save starts with the first change since the last save.
    if (!dirty_) ticks_ = 0;
    dirty_ = true;
}

int BlockCache::removeFilter(std::string_view filterName) {
    LockGuard guard(lock_);
    int removed = 0;
    for (auto host = hosts_.begin(); host != hosts_.end();) {
        PathMap& paths = host->second.paths;
        for (auto entry = paths.begin(); entry != paths.end();) {
            if (entry->second.filter == filterName) {
                entry = paths.erase(entry);
                ++removed;
            } else {
                ++entry;
            }
        }
        host = paths.empty() ? hosts_.erase(host) : std::next(host);
    }
    if (removed > 0) markDirty();
    return removed;
}

void BlockCache::clear() {
    LockGuard guard(lock_);
    hosts_.clear();
}

void BlockCache::tick() { tick(zelk::now()); }

void BlockCache::tick(const DateTime& now) {
    LockGuard guard(lock_);
    now_ = now;
    ++ticks_;
    if (!dirty_ || ticks_ < saveThreshold_) return;
    if (saveThreshold_ < kLastSaveThreshold) ++saveThreshold_;
    expire();
    save();
}

bool BlockCache::dropBefore(const DateTime& cutoff) {
    bool dropped = false;
    for (auto host = hosts_.begin(); host != hosts_.end();) {
        PathMap& paths = host->second.paths;
        for (auto entry = paths.begin(); entry != paths.end();) {
            if (entry->second.time < cutoff) {
                entry = paths.erase(entry);
                dropped = true;
            } else {
                ++entry;
            }
        }
        host = paths.empty() ? hosts_.erase(host) : std::next(host);
    }
    return dropped;
}

void BlockCache::expire() {
    ticks_ = 0;
    std::int64_t age = kAgeLimitSeconds;
    for (;;) {
        cutoff_ = addSeconds(now_, -age);
        if (dropBefore(cutoff_)) markDirty();
        // Many hosts cost memory and time at every save: younger entries go too.
        if (hosts_.size() <= kHostKeyLimit || age / 2 <= kShortestAgeSeconds) return;
        age /= 2;
    }
}

bool BlockCache::writeTo(Stream& out) {
    LockGuard guard(lock_);
    cutoff_ = addSeconds(now_, -kAgeLimitSeconds);
    dropBefore(cutoff_);
    for (const auto& [key, host] : hosts_) {
        for (const auto& [path, entry] : host.paths) {
            if (!writeKeyValue(out, "user", host.user) ||
                !writeKeyValue(out, "url", host.host + path) ||
                !writeKeyValue(out, "time", formatDateTime(entry.time)) ||
                !writeKeyValue(out, "filter", entry.filter) ||
                !writeKeyValue(out, "action", entry.mode.toText()) || !out.writeLine("")) {
                return false;
            }
        }
    }
    return true;
}

void BlockCache::save() {
    if (fileName_.empty()) return;
    // A failed save is not retried on its own: the next change makes the next one.
    dirty_ = false;
    ticks_ = 0;
    RecordFileOutput output;
    if (!output.open(fileName_) || !writeTo(output.stream()) || !output.commit()) {
        log(LogLevel::Error, "Error saving dynamic block list to " + fileName_);
    }
}

void BlockCache::loadFile() {
    RecordFileInput input;
    DateTime time = zelk::now();
    if (!input.open(fileName_)) {
        // No file yet (or none that can be read): an empty cache.
        load(input.stream(), time);
        return;
    }
    int damaged = 0;
    bool read = load(input.stream(), time, &damaged);
    if (damaged > 0) {
        log(LogLevel::Warning, "Dropped damaged records of dynamic block list " + fileName_ + ": " +
                                   formatInt(damaged));
    }
    if (!read) log(LogLevel::Error, "Error loading dynamic block list from " + fileName_);
}

bool BlockCache::load(Stream& input, const DateTime& now, int* damagedRecords) {
    LockGuard guard(lock_);
    now_ = now;
    cutoff_ = addSeconds(now_, -kAgeLimitSeconds);
    hosts_.clear();

    struct Record {
        bool any = false;  // a line of the record was read
        bool hasUrl = false;
        bool badTime = false;
        std::string user;
        std::string host;
        std::string path;
        DateTime time;
        Entry entry;
    };
    Record record;
    record.time = now_;
    int damaged = 0;
    RecordReader reader(input);
    RecordLine line;
    while (reader.next(line)) {
        if (line.endOfRecord) {
            if (record.any) {
                // A host has no ';', which ends the user in a host key.
                if (record.host.empty() || record.path.empty() || record.badTime ||
                    record.host.find(';') != std::string::npos) {
                    ++damaged;
                } else if (record.time > cutoff_) {
                    record.entry.time = record.time;
                    record.entry.exact = true;
                    put(hostKey(record.user, record.host), record.user, record.host,
                        std::move(record.path), std::move(record.entry));
                }
            }
            record = Record();
            record.time = now_;
            continue;
        }
        record.any = true;
        if (line.key == "url") {
            std::size_t slash = line.value.find('/');
            record.host = toLower(std::string_view(line.value).substr(0, slash));
            record.path = slash == std::string::npos ? std::string() : line.value.substr(slash);
        } else if (line.key == "user") {
            record.user = line.value;
        } else if (line.key == "time") {
            record.time = parseDateTime(line.value);
            record.badTime = record.time.isEmpty();
        } else if (line.key == "filter") {
            record.entry.filter = line.value;
        } else if (line.key == "action") {
            record.entry.mode.parse(line.value);
        }
    }
    // A record that the file breaks off in may be cut short.
    if (record.any) ++damaged;
    dirty_ = false;
    ticks_ = 0;
    if (damagedRecords != nullptr) *damagedRecords = damaged;
    return !reader.failed();
}

std::size_t BlockCache::size() const {
    LockGuard guard(lock_);
    std::size_t count = 0;
    for (const auto& [key, host] : hosts_) count += host.paths.size();
    return count;
}

std::size_t BlockCache::hostCount() const {
    LockGuard guard(lock_);
    return hosts_.size();
}

std::string BlockCache::fileName() const {
    LockGuard guard(lock_);
    return fileName_;
}

bool BlockCache::isDirty() const {
    LockGuard guard(lock_);
    return dirty_;
}

int BlockCache::saveThreshold() const {
    LockGuard guard(lock_);
    return saveThreshold_;
}

}  // namespace zelk

#include "upstream/connection_pool.h"

#include <algorithm>
#include <utility>

#include "runtime/log.h"
#include "runtime/scheduler.h"

namespace zelk {

namespace {

class PoolExpiry : public Thread {
public:
    explicit PoolExpiry(ConnectionPool& pool) : Thread("Connection pool expiry"), pool_(pool) {}
    void run() override { pool_.tick(); }

private:
    ConnectionPool& pool_;
};

}  // namespace

ConnectionPool::ExpiryLimits ConnectionPool::expiryLimitsFor(std::size_t pooledCount) {
    if (pooledCount >= kCrowdedPoolSize) return {15, 30};
    return {30, 60};
}

ConnectionPool::ConnectionPool(Options options) : options_(options) {}

ConnectionPool::~ConnectionPool() { stop(); }

// The Scheduler runs the action under its own lock and the action takes lock_, so the
// Scheduler is never called with lock_ held.
void ConnectionPool::ensureTask() {
    if (!options_.scheduled) return;
    // Every take and put asks; once the action runs, the answer needs no lock.
    if (running_.load(std::memory_order_acquire)) return;
    {
        LockGuard guard(lock_);
        if (task_ || scheduling_) return;
        scheduling_ = true;
    }
    Thread* task =
        Scheduler::instance().schedule(std::make_unique<PoolExpiry>(*this), kExpiryPeriodMs, true);
    LockGuard guard(lock_);
    scheduling_ = false;
    task_ = task;
    running_.store(true, std::memory_order_release);
}

void ConnectionPool::start() { ensureTask(); }

void ConnectionPool::stop() {
    Thread* task;
    {
        LockGuard guard(lock_);
        task = std::exchange(task_, nullptr);
        running_.store(false, std::memory_order_release);
    }
    if (task) Scheduler::instance().cancel(task);
    LockGuard guard(lock_);
    idle_.clear();
}

// Every handler passes through take and put, so lock_ is held only for the map itself:
// the look at a connection's socket, a close and the allocation of a map node are made
// outside it.
std::unique_ptr<UpstreamConnection> ConnectionPool::take(const Endpoint& endpoint) {
    ensureTask();
    std::string key = endpoint.toString();
    for (;;) {
        std::unique_ptr<UpstreamConnection> connection;
        {
            LockGuard guard(lock_);
            auto it = idle_.find(key);
            if (it == idle_.end()) return nullptr;
            connection = std::move(it->second.connection);
            idle_.erase(it);
        }
        connection->allowReconnect();
        if (!connection->isReadable()) return connection;
        if (logEnabled(LogLevel::Debug)) log(LogLevel::Debug, "Pooled connection closed by " + key);
    }
}

void ConnectionPool::put(std::unique_ptr<UpstreamConnection> connection) {
    if (!connection) return;
    connection->reportTraffic();
    if (!connection->isConnected()) {
        connection->close();
        return;
    }
    ensureTask();
    std::string key = connection->connectEndpoint().toString();
    IdleMap staging;
    IdleMap::node_type node =
        staging.extract(staging.emplace(std::move(key), Idle{std::move(connection)}));
    std::vector<Idle> evicted;
    {
        LockGuard guard(lock_);
        while (options_.maxIdle > 0 && idle_.size() >= options_.maxIdle) {
            evicted.push_back(takeOldest());
        }
        node.mapped().pooledAt = tick_;
        node.mapped().order = puts_++;
        idle_.insert(std::move(node));
    }
}

ConnectionPool::Idle ConnectionPool::takeOldest() {
    auto oldest = std::min_element(idle_.begin(), idle_.end(), [](const auto& a, const auto& b) {
        return a.second.order < b.second.order;
    });
    Idle taken = std::move(oldest->second);
    idle_.erase(oldest);
    return taken;
}

void ConnectionPool::tick() {
    LockGuard guard(lock_);
    ++tick_;
    if (tick_ % kSweepEveryTicks == 0) sweep();
}

void ConnectionPool::sweep() {
    ExpiryLimits limits = expiryLimitsFor(idle_.size());
    for (auto it = idle_.begin(); it != idle_.end();) {
        std::uint64_t idleTicks = tick_ - it->second.pooledAt;
        bool expired = idleTicks > limits.hard ||
                       (idleTicks > limits.soft && it->second.connection->isReadable());
        it = expired ? idle_.erase(it) : std::next(it);
    }
}

std::size_t ConnectionPool::idleCount() {
    LockGuard guard(lock_);
    return idle_.size();
}

std::uint64_t ConnectionPool::currentTick() {
    LockGuard guard(lock_);
    return tick_;
}

}  // namespace zelk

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
}

void ConnectionPool::start() { ensureTask(); }

void ConnectionPool::stop() {
    Thread* task;
    {
        LockGuard guard(lock_);
        task = std::exchange(task_, nullptr);
    }
    if (task) Scheduler::instance().cancel(task);
    LockGuard guard(lock_);
    idle_.clear();
}

std::unique_ptr<UpstreamConnection> ConnectionPool::take(const Endpoint& endpoint) {
    ensureTask();
    std::string key = endpoint.toString();
    LockGuard guard(lock_);
    for (auto it = idle_.find(key); it != idle_.end() && it->first == key; it = idle_.find(key)) {
        std::unique_ptr<UpstreamConnection> connection = std::move(it->second.connection);
        idle_.erase(it);
        connection->allowReconnect();
        if (!connection->isReadable()) return connection;
        if (logEnabled(LogLevel::Debug)) log(LogLevel::Debug, "Pooled connection closed by " + key);
    }
    return nullptr;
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
    LockGuard guard(lock_);
    while (options_.maxIdle > 0 && idle_.size() >= options_.maxIdle) closeOldest();
    idle_.emplace(std::move(key), Idle{std::move(connection), tick_, puts_++});
}

void ConnectionPool::closeOldest() {
    auto oldest = std::min_element(idle_.begin(), idle_.end(), [](const auto& a, const auto& b) {
        return a.second.order < b.second.order;
    });
    if (oldest != idle_.end()) idle_.erase(oldest);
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

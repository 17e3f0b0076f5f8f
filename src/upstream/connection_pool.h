#pragma once
// Idle upstream connections, kept by where they are connected so that the next request
// for the same place skips the TCP connect. A periodic action on the Scheduler ages them
// and closes those idle too long, sooner when the server has already closed its side.
//
// The server owns one pool among its request services and starts and stops it with each
// serving period; tests build their own. Shared by every handler thread and the
// scheduler thread: lock_ guards the map and the tick, and a connection in the pool
// belongs to the pool alone. A connection closed by the expiry reports its traffic to
// the sink it was made with, so those sinks must outlive the pool.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/endpoint.h"
#include "runtime/lock.h"
#include "runtime/thread.h"
#include "upstream/upstream_connection.h"

namespace zelk {

class ConnectionPool {
public:
    static constexpr unsigned kExpiryPeriodMs = 1000;
    // The sweep looks at the connections only on every eighth tick.
    static constexpr std::uint64_t kSweepEveryTicks = 8;
    // A large pool expires its connections twice as fast.
    static constexpr std::size_t kCrowdedPoolSize = 301;
    // Idle connections cost a descriptor each on both ends; beyond this many the oldest
    // is closed to make room, so that a burst of distinct servers cannot exhaust them.
    static constexpr std::size_t kMaxIdleConnections = 1000;

    struct Options {
        std::size_t maxIdle = kMaxIdleConnections;
        // False: the expiry action is not put on the Scheduler; the owner calls tick.
        bool scheduled = true;
    };

    // Idle ticks after which a connection is closed when its server has closed it (soft)
    // and in any case (hard).
    struct ExpiryLimits {
        std::uint64_t soft;
        std::uint64_t hard;
    };
    static ExpiryLimits expiryLimitsFor(std::size_t pooledCount);

    ConnectionPool() : ConnectionPool(Options{}) {}
    explicit ConnectionPool(Options options);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // The oldest idle connection to endpoint that still looks alive, allowed one
    // reconnect on its first write; null when there is none. Dead ones met on the way
    // are closed.
    std::unique_ptr<UpstreamConnection> take(const Endpoint& endpoint);
    // Reports the connection's traffic and keeps it if it is still connected; closes it
    // otherwise.
    void put(std::unique_ptr<UpstreamConnection> connection);

    // Starts the expiry action (it also starts on the first take or put).
    void start();
    // Stops the expiry action and closes every idle connection.
    void stop();

    // One run of the expiry action: counts a tick and sweeps on every eighth.
    void tick();

    std::size_t idleCount();
    std::uint64_t currentTick();

private:
    struct Idle {
        std::unique_ptr<UpstreamConnection> connection;
        std::uint64_t pooledAt = 0;  // tick of the put
        std::uint64_t order = 0;     // put order across all keys, for closing the oldest
    };
    using IdleMap = std::multimap<std::string, Idle>;

    void ensureTask();
    // Called under lock_.
    void sweep();
    // The connection put longest ago, out of the map; the map must not be empty.
    Idle takeOldest();

    const Options options_;
    Lock lock_;     // guards idle_, tick_, puts_, task_ and scheduling_
    IdleMap idle_;  // by connectEndpoint text; equal keys in put order
    std::uint64_t tick_ = 0;
    std::uint64_t puts_ = 0;
    Thread* task_ = nullptr;            // the scheduled expiry action, owned by the Scheduler
    bool scheduling_ = false;           // a thread is queueing the action outside lock_
    std::atomic<bool> running_{false};  // task_ is set; written under lock_
};

}  // namespace zelk

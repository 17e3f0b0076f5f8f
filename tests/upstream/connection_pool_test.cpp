#include "upstream/connection_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/scheduler.h"
#include "support/net/loopback_server.h"
#include "support/runtime/log_capture.h"
#include "upstream/upstream_fakes.h"

namespace zelk {
namespace {

using test::LogCapture;
using test::LoopbackConnection;
using test::LoopbackServer;

// A pool whose expiry the test drives by calling tick.
ConnectionPool::Options manualExpiry(std::size_t maxIdle = ConnectionPool::kMaxIdleConnections) {
    return {maxIdle, false};
}

std::unique_ptr<UpstreamConnection> connectTo(const LoopbackServer& origin,
                                              const std::string& user = "",
                                              TrafficSink& traffic = test::discardedTraffic()) {
    auto connection = std::make_unique<UpstreamConnection>(traffic);
    EXPECT_TRUE(connection->connect(origin.endpoint(), origin.endpoint(), user, 30));
    return connection;
}

void runTicks(ConnectionPool& pool, int count) {
    for (int i = 0; i < count; ++i) pool.tick();
}

TEST(ConnectionPool, PutThenTakeReturnsTheSameConnectionAllowedToReconnect) {
    LoopbackServer origin;
    ConnectionPool pool(manualExpiry());
    std::unique_ptr<UpstreamConnection> connection = connectTo(origin);
    ASSERT_TRUE(connection->writeString("used"));
    ASSERT_FALSE(connection->mayReconnect());
    UpstreamConnection* pooled = connection.get();
    pool.put(std::move(connection));
    EXPECT_EQ(pool.idleCount(), 1u);

    EXPECT_EQ(pool.take(test::unusedLoopbackEndpoint()), nullptr);
    std::unique_ptr<UpstreamConnection> taken = pool.take(origin.endpoint());
    EXPECT_EQ(taken.get(), pooled);
    ASSERT_NE(taken, nullptr);
    EXPECT_TRUE(taken->mayReconnect());
    EXPECT_EQ(pool.take(origin.endpoint()), nullptr);
}

TEST(ConnectionPool, TakeHandsOutConnectionsToOnePlaceInTheOrderTheyWerePut) {
    LoopbackServer origin;
    ConnectionPool pool(manualExpiry());
    std::vector<UpstreamConnection*> put;
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<UpstreamConnection> connection = connectTo(origin);
        put.push_back(connection.get());
        pool.put(std::move(connection));
    }
    for (UpstreamConnection* expected : put)
        EXPECT_EQ(pool.take(origin.endpoint()).get(), expected);
}

TEST(ConnectionPool, TakeSkipsAPooledConnectionThatTheServerClosed) {
    // The first connection is closed by the server at once, the second held open.
    LoopbackServer origin([](LoopbackConnection& connection) {
        if (connection.index() > 0) connection.receiveAll();
    });
    ConnectionPool pool(manualExpiry());
    std::unique_ptr<UpstreamConnection> closed = connectTo(origin);
    ASSERT_TRUE(origin.waitForFinished(1));
    ASSERT_TRUE(test::becomesReadable(*closed));
    std::unique_ptr<UpstreamConnection> alive = connectTo(origin);
    UpstreamConnection* expected = alive.get();
    pool.put(std::move(closed));
    pool.put(std::move(alive));

    LogCapture log;
    EXPECT_EQ(pool.take(origin.endpoint()).get(), expected);
    std::string where = origin.endpoint().toString();
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Pooled connection closed by " + where));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Disconnected from " + where));
    EXPECT_EQ(pool.idleCount(), 0u);
}

TEST(ConnectionPool, AConnectionTheServerResetsAfterTakeIsReconnectedOnItsFirstWrite) {
    std::atomic<bool> reset{false};
    std::mutex mutex;
    std::string laterData;
    LoopbackServer origin([&](LoopbackConnection& connection) {
        if (connection.index() == 0) {
            // Closing with bytes left unread makes the system reset the connection.
            connection.receive(5);
            connection.send("pong\n");
            connection.waitUntil([&] { return reset.load(); });
            return;
        }
        std::string text;
        connection.receiveUntil("second", text);
        std::lock_guard guard(mutex);
        laterData = text;
    });
    std::string where = origin.endpoint().toString();
    ConnectionPool pool(manualExpiry());
    std::unique_ptr<UpstreamConnection> connection = connectTo(origin);
    ASSERT_TRUE(connection->writeString("ping\nunread"));
    ASSERT_EQ(test::readSome(*connection), "pong\n");
    pool.put(std::move(connection));
    connection = pool.take(origin.endpoint());
    ASSERT_NE(connection, nullptr);

    reset = true;
    ASSERT_TRUE(test::becomesReadable(*connection));
    LogCapture log;
    EXPECT_TRUE(connection->writeString("second"));
    EXPECT_EQ(log.messagesStartingWith("Connection dropped by "),
              std::vector<std::string>{"Connection dropped by " + where + ", reconnecting"});
    EXPECT_TRUE(log.contains(LogLevel::Info, "Reconnected to " + where));
    ASSERT_TRUE(origin.waitForFinished(2));
    EXPECT_EQ(origin.acceptedCount(), 2);
    std::lock_guard guard(mutex);
    EXPECT_EQ(laterData, "second");
}

TEST(ConnectionPool, PutReportsTrafficAndClosesAConnectionThatIsNotConnected) {
    test::TrafficRecorder traffic;
    LoopbackServer origin;
    ConnectionPool pool(manualExpiry());
    for (bool connected : {true, false}) {
        SCOPED_TRACE(connected);
        std::unique_ptr<UpstreamConnection> connection = connectTo(origin, "carol", traffic);
        ASSERT_TRUE(connection->writeString("abc"));
        if (!connected) connection->close();
        pool.put(std::move(connection));
    }
    EXPECT_EQ(pool.idleCount(), 1u);
    EXPECT_EQ(traffic.transfers(), (std::vector<test::Transfer>{{"127.0.0.1", "carol", 0, 3},
                                                                {"127.0.0.1", "carol", 0, 3}}));
}

TEST(ConnectionPool, SweepClosesConnectionsIdlePastTheHardLimitOrClosedPastTheSoftLimit) {
    LoopbackServer oldOrigin;
    LoopbackServer quietOrigin;  // keeps its connection open
    std::atomic<bool> hangUp{false};
    LoopbackServer closingOrigin([&](LoopbackConnection& connection) {
        connection.waitUntil([&] { return hangUp.load(); });
    });
    LoopbackServer busyOrigin;
    ConnectionPool pool(manualExpiry());

    pool.put(connectTo(oldOrigin));  // idle from tick 0
    runTicks(pool, 29);
    pool.put(connectTo(quietOrigin));  // idle from tick 29
    std::unique_ptr<UpstreamConnection> closing = connectTo(closingOrigin);
    // Borrowed only to wait for the server's close to arrive; nothing else runs the pool.
    UpstreamConnection* closingView = closing.get();
    pool.put(std::move(closing));
    runTicks(pool, 31);
    for (int i = 0; i < 7; ++i) pool.put(connectTo(busyOrigin));  // idle from tick 60
    ASSERT_EQ(pool.idleCount(), 10u);

    hangUp = true;
    ASSERT_TRUE(test::becomesReadable(*closingView));
    runTicks(pool, 3);  // tick 63: no sweep
    EXPECT_EQ(pool.idleCount(), 10u);

    LogCapture log;
    pool.tick();  // tick 64: idle 64, 35, 35 and 4
    EXPECT_EQ(pool.currentTick(), 64u);
    EXPECT_EQ(pool.idleCount(), 8u);
    EXPECT_EQ(log.messagesStartingWith("Disconnected from ").size(), 2u);
    EXPECT_EQ(pool.take(oldOrigin.endpoint()), nullptr);
    EXPECT_EQ(pool.take(closingOrigin.endpoint()), nullptr);
    EXPECT_NE(pool.take(quietOrigin.endpoint()), nullptr);
}

TEST(ConnectionPool, ExpiryLimitsHalveWhenMoreThan300ConnectionsAreIdle) {
    struct Row {
        std::size_t count;
        std::uint64_t soft;
        std::uint64_t hard;
    };
    for (Row row : {Row{0, 30, 60}, Row{300, 30, 60}, Row{301, 15, 30}, Row{1000, 15, 30}}) {
        SCOPED_TRACE(row.count);
        ConnectionPool::ExpiryLimits limits = ConnectionPool::expiryLimitsFor(row.count);
        EXPECT_EQ(limits.soft, row.soft);
        EXPECT_EQ(limits.hard, row.hard);
    }
}

TEST(ConnectionPool, PutBeyondTheUpperBoundClosesTheOldestIdleConnection) {
    LoopbackServer first;
    LoopbackServer second;
    ConnectionPool pool(manualExpiry(3));
    std::unique_ptr<UpstreamConnection> oldest = connectTo(first);
    pool.put(std::move(oldest));
    pool.put(connectTo(second));
    std::unique_ptr<UpstreamConnection> newer = connectTo(first);
    UpstreamConnection* kept = newer.get();
    pool.put(std::move(newer));
    pool.put(connectTo(second));

    EXPECT_EQ(pool.idleCount(), 3u);
    ASSERT_TRUE(first.waitForFinished(1));  // the server saw the oldest closed
    EXPECT_EQ(pool.take(first.endpoint()).get(), kept);
    EXPECT_EQ(pool.take(first.endpoint()), nullptr);
}

TEST(ConnectionPool, StopClosesEveryIdleConnection) {
    LoopbackServer origin;
    ConnectionPool pool(manualExpiry());
    for (int i = 0; i < 3; ++i) pool.put(connectTo(origin));
    pool.stop();
    EXPECT_EQ(pool.idleCount(), 0u);
    EXPECT_TRUE(origin.waitForFinished(3));
}

TEST(ConnectionPool, ExpiryActionIsQueuedFromStartOrFirstUseUntilStop) {
    Scheduler& scheduler = Scheduler::instance();
    std::size_t before = scheduler.queuedCount();
    LoopbackServer origin;
    {
        ConnectionPool pool;
        EXPECT_EQ(scheduler.queuedCount(), before);
        pool.start();
        pool.start();
        EXPECT_EQ(scheduler.queuedCount(), before + 1);
        pool.stop();
        EXPECT_EQ(scheduler.queuedCount(), before);
        pool.put(connectTo(origin));
        EXPECT_EQ(scheduler.queuedCount(), before + 1);
    }
    EXPECT_EQ(scheduler.queuedCount(), before);
}

}  // namespace
}  // namespace zelk

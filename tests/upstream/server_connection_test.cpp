#include "upstream/server_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/socket.h"
#include "support/net/loopback_server.h"
#include "support/runtime/log_capture.h"
#include "upstream/upstream_fakes.h"

namespace zelk {
namespace {

using test::defaultUpstreamSettings;
using test::FixedProxyChooser;
using test::LogCapture;
using test::LoopbackConnection;
using test::LoopbackServer;
using test::readSome;
using test::SettingsOverride;

using Ranks = std::vector<std::pair<std::string, int>>;

// Answers every "ping\n" with "pong\n".
void pingPong(LoopbackConnection& connection) {
    std::string text;
    while (connection.receiveUntil("ping\n", text)) connection.send("pong\n");
}

ConnectionPool::Options manualExpiry() { return {ConnectionPool::kMaxIdleConnections, false}; }

// One request and its answer over the connection.
void exchange(ServerConnection& connection) {
    ASSERT_TRUE(connection.writeString("ping\n"));
    EXPECT_EQ(readSome(connection), "pong\n");
}

TEST(ServerConnection, KeptConnectionServesTheNextRequestToTheSameTarget) {
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        LoopbackServer origin(pingPong);
        std::string where = origin.endpoint().toString();
        ConnectionPool pool(manualExpiry());
        ServerConnection connection(pool, test::directOnly(), test::discardedTraffic(),
                                    defaultUpstreamSettings());
        LogCapture log;
        ASSERT_TRUE(connection.connect(origin.endpoint(), "alice"));
        exchange(connection);
        connection.setKeep(keep);

        ASSERT_TRUE(connection.connect(origin.endpoint(), "alice"));
        exchange(connection);
        EXPECT_EQ(log.contains(LogLevel::Debug, "Reusing current connection to " + where), keep);
        EXPECT_EQ(log.messagesStartingWith("Connected to ").size(), keep ? 1u : 2u);
        EXPECT_EQ(origin.acceptedCount(), keep ? 1 : 2);
        EXPECT_EQ(pool.idleCount(), 0u);
        EXPECT_FALSE(connection.viaProxy());
    }
}

TEST(ServerConnection, NewConnectionIsNotKeptUntilTheServerSaysSo) {
    LoopbackServer first(pingPong);
    LoopbackServer second(pingPong);
    ConnectionPool pool(manualExpiry());
    ServerConnection connection(pool, test::directOnly(), test::discardedTraffic(),
                                defaultUpstreamSettings());
    ASSERT_TRUE(connection.connect(first.endpoint(), ""));
    exchange(connection);
    connection.setKeep(true);

    // The request to the other server fails before any response: nothing may pool it.
    ASSERT_TRUE(connection.connect(second.endpoint(), ""));
    EXPECT_FALSE(connection.keep());
    ASSERT_TRUE(connection.writeString("ping\n"));
    connection.release();
    EXPECT_EQ(pool.idleCount(), 1u);
    EXPECT_EQ(pool.take(second.endpoint()), nullptr);
    EXPECT_NE(pool.take(first.endpoint()), nullptr);
}

TEST(ServerConnection, ReleasedKeptConnectionIsTakenFromThePoolByTheNextHandler) {
    LoopbackServer origin(pingPong);
    std::string where = origin.endpoint().toString();
    ConnectionPool pool(manualExpiry());
    {
        ServerConnection first(pool, test::directOnly(), test::discardedTraffic(),
                               defaultUpstreamSettings());
        ASSERT_TRUE(first.connect(origin.endpoint(), "alice"));
        exchange(first);
        first.setKeep(true);
    }
    EXPECT_EQ(pool.idleCount(), 1u);

    LogCapture log;
    ServerConnection second(pool, test::directOnly(), test::discardedTraffic(),
                            defaultUpstreamSettings());
    ASSERT_TRUE(second.connect(origin.endpoint(), "bob"));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Reusing pooled connection to " + where));
    EXPECT_TRUE(second.keep());
    EXPECT_EQ(second.current()->user(), "bob");
    exchange(second);
    EXPECT_EQ(origin.acceptedCount(), 1);

    second.setKeep(false);
    second.release();
    EXPECT_EQ(second.current(), nullptr);
    EXPECT_EQ(pool.idleCount(), 0u);
}

TEST(ServerConnection, PooledConnectionClosedByTheServerIsSkippedForANewOne) {
    // The server closes the first connection after one answer.
    LoopbackServer origin([](LoopbackConnection& connection) {
        std::string text;
        if (connection.receiveUntil("ping\n", text)) connection.send("pong\n");
        if (connection.index() > 0) pingPong(connection);
    });
    std::string where = origin.endpoint().toString();
    ConnectionPool pool(manualExpiry());
    ServerConnection first(pool, test::directOnly(), test::discardedTraffic(),
                           defaultUpstreamSettings());
    ASSERT_TRUE(first.connect(origin.endpoint(), ""));
    exchange(first);
    ASSERT_TRUE(origin.waitForFinished(1));
    ASSERT_TRUE(test::becomesReadable(*first.current()));
    first.setKeep(true);
    first.release();
    ASSERT_EQ(pool.idleCount(), 1u);

    LogCapture log;
    ServerConnection second(pool, test::directOnly(), test::discardedTraffic(),
                            defaultUpstreamSettings());
    ASSERT_TRUE(second.connect(origin.endpoint(), ""));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Pooled connection closed by " + where));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Connected to " + where));
    exchange(second);
    EXPECT_EQ(origin.acceptedCount(), 2);
}

TEST(ServerConnection, WithoutAConnectionNothingIsReadOrWrittenAndTheErrorIs666) {
    LogCapture log;
    ConnectionPool pool(manualExpiry());
    ServerConnection connection(pool, test::directOnly(), test::discardedTraffic(),
                                defaultUpstreamSettings());
    char buffer[8];
    EXPECT_EQ(connection.read(buffer, sizeof buffer), 0);
    EXPECT_EQ(connection.write("x", 1), 0);
    EXPECT_EQ(connection.error(), 666);

    Endpoint nowhere = test::unusedLoopbackEndpoint();
    EXPECT_FALSE(connection.connect(nowhere, ""));
    EXPECT_EQ(connection.current(), nullptr);
    EXPECT_EQ(connection.error(), ServerConnection::kNoConnection);
    EXPECT_TRUE(log.contains(LogLevel::Error,
                             "Error connecting to " + nowhere.toString() + ": " +
                                 platform::socketErrorText(platform::connectionRefusedError())));
}

TEST(ServerConnection, UnreachableFirstProxyIsDemotedAndTheSecondPromoted) {
    SettingsOverride forwarding(true);
    LoopbackServer proxy(pingPong);
    Endpoint dead = test::unusedLoopbackEndpoint();
    Endpoint target("origin.test", 80);
    FixedProxyChooser chooser({dead, proxy.endpoint()}, false);
    ConnectionPool pool(manualExpiry());
    ServerConnection connection(pool, chooser, test::discardedTraffic(), forwarding);

    ASSERT_TRUE(connection.connect(target, "alice"));
    EXPECT_TRUE(connection.viaProxy());
    EXPECT_EQ(connection.current()->connectEndpoint(), proxy.endpoint());
    EXPECT_EQ(connection.current()->serverEndpoint(), target);
    EXPECT_EQ(chooser.asked, std::vector<Endpoint>{target});
    EXPECT_EQ(chooser.ranks, (Ranks{{dead.toString(), -1}, {proxy.endpoint().toString(), +1}}));
    exchange(connection);
}

TEST(ServerConnection, CarriesTheChosenProxysCredentialsOnEveryWayOfReachingIt) {
    SettingsOverride forwarding(true);
    LoopbackServer proxy(pingPong);
    LoopbackServer origin(pingPong);
    Endpoint dead = test::unusedLoopbackEndpoint();
    FixedProxyChooser chooser({dead, proxy.endpoint()}, true);
    chooser.authorizations = {{dead, "Basic ZGVhZA=="}, {proxy.endpoint(), "Basic YTpi"}};
    ConnectionPool pool(manualExpiry());
    Endpoint one("one.test", 80);
    Endpoint two("two.test", 80);
    {
        ServerConnection connection(pool, chooser, test::discardedTraffic(), forwarding);
        ASSERT_TRUE(connection.connect(one, ""));  // a new connection
        EXPECT_EQ(connection.proxyAuthorization(), "Basic YTpi");
        exchange(connection);
        connection.setKeep(true);
        ASSERT_TRUE(connection.connect(two, ""));  // the current one, retargeted
        EXPECT_EQ(connection.proxyAuthorization(), "Basic YTpi");
        exchange(connection);
    }
    ServerConnection next(pool, chooser, test::discardedTraffic(), forwarding);
    ASSERT_TRUE(next.connect(one, ""));  // a pooled one
    EXPECT_EQ(next.proxyAuthorization(), "Basic YTpi");
    exchange(next);

    // Directly, once no proxy is reachable: no credentials to anyone.
    FixedProxyChooser deadOnly({dead}, true);
    deadOnly.authorizations = chooser.authorizations;
    ServerConnection direct(pool, deadOnly, test::discardedTraffic(), forwarding);
    ASSERT_TRUE(direct.connect(origin.endpoint(), ""));
    EXPECT_FALSE(direct.viaProxy());
    EXPECT_EQ(direct.proxyAuthorization(), "");
}

TEST(ServerConnection, WhenEveryProxyFailsTheDirectFlagDecides) {
    SettingsOverride forwarding(true);
    LoopbackServer origin(pingPong);
    Endpoint dead = test::unusedLoopbackEndpoint();
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct allowed" : "proxies only");
        FixedProxyChooser chooser({dead}, direct);
        ConnectionPool pool(manualExpiry());
        ServerConnection connection(pool, chooser, test::discardedTraffic(), forwarding);
        EXPECT_EQ(connection.connect(origin.endpoint(), ""), direct);
        EXPECT_FALSE(connection.viaProxy() && direct);
        EXPECT_EQ(connection.current() != nullptr, direct);
        EXPECT_EQ(chooser.ranks, (Ranks{{dead.toString(), -1}}));
    }
}

TEST(ServerConnection, ProxiesAreNotAskedForWhileForwardingIsOff) {
    SettingsOverride forwarding(false);
    LoopbackServer origin(pingPong);
    FixedProxyChooser chooser({test::unusedLoopbackEndpoint()}, false);
    ConnectionPool pool(manualExpiry());
    ServerConnection connection(pool, chooser, test::discardedTraffic(), forwarding);
    ASSERT_TRUE(connection.connect(origin.endpoint(), ""));
    EXPECT_FALSE(connection.viaProxy());
    EXPECT_TRUE(chooser.asked.empty());
    exchange(connection);
}

TEST(ServerConnection, ConnectionToAProxyServesOtherTargetsThroughTheSameProxy) {
    SettingsOverride forwarding(true);
    test::TrafficRecorder traffic;
    LoopbackServer proxy(pingPong);
    std::string where = proxy.endpoint().toString();
    FixedProxyChooser chooser({proxy.endpoint()}, false);
    ConnectionPool pool(manualExpiry());
    Endpoint one("one.test", 80);
    Endpoint two("two.test", 8080);
    Endpoint three("three.test", 80);
    LogCapture log;
    {
        ServerConnection connection(pool, chooser, traffic, forwarding);
        ASSERT_TRUE(connection.connect(one, "alice"));
        exchange(connection);
        connection.setKeep(true);
        ASSERT_TRUE(connection.connect(two, "alice"));
        EXPECT_TRUE(log.contains(LogLevel::Debug, "Reusing current connection to " + where));
        exchange(connection);
    }
    ServerConnection next(pool, chooser, traffic, forwarding);
    ASSERT_TRUE(next.connect(three, "bob"));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Reusing pooled connection to " + where));
    EXPECT_TRUE(next.viaProxy());
    exchange(next);
    next.release();

    EXPECT_EQ(proxy.acceptedCount(), 1);
    EXPECT_EQ(chooser.ranks, (Ranks{{where, +1}}));
    EXPECT_EQ(traffic.transfers(), (std::vector<test::Transfer>{{"one.test", "alice", 5, 5},
                                                                {"two.test", "alice", 5, 5},
                                                                {"three.test", "bob", 5, 5}}));
}

}  // namespace
}  // namespace zelk

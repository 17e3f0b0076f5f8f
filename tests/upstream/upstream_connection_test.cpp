#include "upstream/upstream_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/process_info.h"
#include "platform/socket.h"
#include "support/net/loopback_server.h"
#include "support/net/unanswering_listener.h"
#include "support/runtime/log_capture.h"
#include "upstream/upstream_fakes.h"

namespace zelk {
namespace {

using test::LogCapture;
using test::LoopbackConnection;
using test::LoopbackServer;
using test::readSome;

// Answers "ping\n" with "pong\n" on every connection.
void pingPong(LoopbackConnection& connection) {
    std::string text;
    while (connection.receiveUntil("ping\n", text)) connection.send("pong\n");
}

TEST(UpstreamConnection, ConnectLogsWhereItConnectedAndCloseLogsTheDisconnectOnce) {
    LogCapture log;
    LoopbackServer origin;
    std::string where = origin.endpoint().toString();
    UpstreamConnection connection(test::discardedTraffic());
    ASSERT_TRUE(connection.connect(origin.endpoint(), origin.endpoint(), "alice", 30));
    EXPECT_TRUE(connection.isConnected());
    EXPECT_TRUE(log.contains(LogLevel::Info, "Connected to " + where));

    connection.close();
    connection.close();
    EXPECT_FALSE(connection.isConnected());
    EXPECT_EQ(log.messagesStartingWith("Disconnected from "),
              std::vector<std::string>{"Disconnected from " + where});
}

TEST(UpstreamConnection, FailedConnectIsLoggedWithTheSocketErrorText) {
    struct Row {
        Endpoint endpoint;
        std::string reason;
    };
    // The system's text for a refused connection ("Connection refused" on Linux).
    const std::string refused = platform::socketErrorText(platform::connectionRefusedError());
    for (const Row& row : {Row{test::unusedLoopbackEndpoint(), refused},
                           Row{Endpoint("nowhere.invalid", 80), "Unknown host"}}) {
        SCOPED_TRACE(row.endpoint.toString());
        LogCapture log;
        UpstreamConnection connection(test::discardedTraffic());
        EXPECT_FALSE(connection.connect(row.endpoint, row.endpoint, "", 30));
        EXPECT_FALSE(connection.isConnected());
        EXPECT_TRUE(log.contains(
            LogLevel::Error, "Error connecting to " + row.endpoint.toString() + ": " + row.reason));
    }
}

TEST(UpstreamConnection, AServerThatNeverAnswersTimesOutAfterTheServerTimeout) {
    test::UnansweringListener silent;
    ASSERT_TRUE(silent.full());
    LogCapture log;
    UpstreamConnection connection(test::discardedTraffic());
    std::uint64_t start = platform::tickCount();
    EXPECT_FALSE(connection.connect(silent.endpoint(), silent.endpoint(), "", 1));
    std::uint64_t elapsed = platform::tickCount() - start;
    EXPECT_FALSE(connection.isConnected());
    EXPECT_EQ(connection.error(), platform::kSocketTimedOut);
    EXPECT_TRUE(log.contains(
        LogLevel::Error,
        "Error connecting to " + silent.endpoint().toString() + ": Connection timed out"));
    EXPECT_GE(elapsed, 900u);
    EXPECT_LT(elapsed, 10000u);
}

TEST(UpstreamConnection, WriteToAClosedConnectionIsRefusedAndLogged) {
    LoopbackServer origin;
    UpstreamConnection connection(test::discardedTraffic());
    ASSERT_TRUE(connection.connect(origin.endpoint(), origin.endpoint(), "", 30));
    connection.close();
    LogCapture log;
    EXPECT_EQ(connection.write("data", 4), 0);
    EXPECT_TRUE(log.contains(LogLevel::Error,
                             "Write to closed connection to " + origin.endpoint().toString()));
}

TEST(UpstreamConnection, AnEmptyWriteLeavesTheConnectionAsItWas) {
    LoopbackServer origin(pingPong);
    UpstreamConnection connection(test::discardedTraffic());
    ASSERT_TRUE(connection.connect(origin.endpoint(), origin.endpoint(), "", 30));
    EXPECT_EQ(connection.write("", 0), 0);
    EXPECT_TRUE(connection.isConnected());
    ASSERT_TRUE(connection.writeString("ping\n"));
    EXPECT_EQ(readSome(connection), "pong\n");
    EXPECT_EQ(origin.acceptedCount(), 1);
}

TEST(UpstreamConnection, TrafficIsReportedWhenServerOrUserChangesAndOnDestruction) {
    test::TrafficRecorder traffic;
    LoopbackServer origin(pingPong);
    Endpoint other("example.test", 80);
    auto connection = std::make_unique<UpstreamConnection>(traffic);
    ASSERT_TRUE(connection->connect(origin.endpoint(), origin.endpoint(), "alice", 30));
    ASSERT_TRUE(connection->writeString("ping\n"));
    ASSERT_EQ(readSome(*connection), "pong\n");

    // Another proxy is not where this socket goes; the same server and user change nothing.
    EXPECT_FALSE(connection->retarget(test::unusedLoopbackEndpoint(), other, "bob"));
    EXPECT_TRUE(connection->retarget(origin.endpoint(), origin.endpoint(), "alice"));
    EXPECT_TRUE(traffic.transfers().empty());

    EXPECT_TRUE(connection->retarget(origin.endpoint(), other, "bob"));
    EXPECT_EQ(connection->bytesSent(), 0);
    EXPECT_EQ(connection->bytesReceived(), 0);
    ASSERT_TRUE(connection->writeString("pi"));
    connection.reset();

    EXPECT_EQ(traffic.transfers(), (std::vector<test::Transfer>{{"127.0.0.1", "alice", 5, 5},
                                                                {"example.test", "bob", 0, 2}}));
}

// The first connection takes "ping\n", answers, and on the test's word closes with bytes
// still unread, which makes the system reset the connection. Later connections record
// what they receive.
class ResettingOrigin {
public:
    ResettingOrigin()
        : server_([this](LoopbackConnection& connection) {
              if (connection.index() == 0) {
                  connection.receive(5);
                  connection.send("pong\n");
                  connection.waitUntil([this] { return reset_.load(); });
                  return;
              }
              std::string text = connection.receiveAll();
              std::lock_guard guard(mutex_);
              laterData_ += text;
          }) {}

    LoopbackServer& server() { return server_; }
    void reset() { reset_ = true; }
    std::string laterData() {
        std::lock_guard guard(mutex_);
        return laterData_;
    }

private:
    std::atomic<bool> reset_{false};
    std::mutex mutex_;
    std::string laterData_;
    LoopbackServer server_;  // last: its threads use the members above
};

TEST(UpstreamConnection, FirstWriteAfterAResetReconnectsOnlyWhenAllowed) {
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "reconnect allowed" : "reconnect used up");
        ResettingOrigin origin;
        std::string where = origin.server().endpoint().toString();
        UpstreamConnection connection(test::discardedTraffic());
        ASSERT_TRUE(
            connection.connect(origin.server().endpoint(), origin.server().endpoint(), "", 30));
        ASSERT_TRUE(connection.writeString("ping\nunread"));
        EXPECT_FALSE(connection.mayReconnect());
        ASSERT_EQ(readSome(connection), "pong\n");
        if (allowed) connection.allowReconnect();  // as the pool does on take

        origin.reset();
        ASSERT_TRUE(test::becomesReadable(connection));
        LogCapture log;
        int written = connection.write("again", 5);

        if (allowed) {
            EXPECT_EQ(written, 5);
            EXPECT_TRUE(connection.isConnected());
            EXPECT_EQ(
                log.messagesStartingWith("Connection dropped by "),
                std::vector<std::string>{"Connection dropped by " + where + ", reconnecting"});
            EXPECT_TRUE(log.contains(LogLevel::Info, "Reconnected to " + where));
            connection.close();
            ASSERT_TRUE(origin.server().waitForFinished(2));
            EXPECT_EQ(origin.laterData(), "again");
            EXPECT_EQ(origin.server().acceptedCount(), 2);
        } else {
            EXPECT_EQ(written, 0);
            EXPECT_FALSE(connection.isConnected());
            std::vector<std::string> errors =
                log.messagesStartingWith("Error sending to " + where + ": ");
            EXPECT_EQ(errors.size(), 1u);
            EXPECT_TRUE(log.messagesStartingWith("Connection dropped by ").empty());
            EXPECT_TRUE(log.contains(LogLevel::Info, "Disconnected from " + where));
            EXPECT_EQ(origin.server().acceptedCount(), 1);
        }
    }
}

TEST(UpstreamConnection, ReadGivesUpAfterTheServerTimeoutAndCloses) {
    LoopbackServer origin;  // never answers
    std::string where = origin.endpoint().toString();
    UpstreamConnection connection(test::discardedTraffic());
    ASSERT_TRUE(connection.connect(origin.endpoint(), origin.endpoint(), "", 1));
    LogCapture log;
    std::uint64_t start = platform::tickCount();
    EXPECT_EQ(readSome(connection), "");
    std::uint64_t elapsed = platform::tickCount() - start;
    EXPECT_GE(elapsed, 900u);
    EXPECT_LT(elapsed, 10000u);
    EXPECT_TRUE(
        log.contains(LogLevel::Error, "Error receiving from " + where + ": Connection timed out"));
    EXPECT_FALSE(connection.isConnected());
}

TEST(UpstreamConnection, AServerCloseEndsTheDataWithoutAnError) {
    LoopbackServer origin([](LoopbackConnection& connection) { connection.send("bye"); });
    UpstreamConnection connection(test::discardedTraffic());
    ASSERT_TRUE(connection.connect(origin.endpoint(), origin.endpoint(), "", 30));
    LogCapture log;
    std::string text;
    EXPECT_TRUE(readAll(connection, text));
    EXPECT_EQ(text, "bye");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(connection.bytesReceived(), 3);
}

}  // namespace
}  // namespace zelk

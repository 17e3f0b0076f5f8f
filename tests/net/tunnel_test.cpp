#include "net/tunnel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/process_info.h"
#include "support/net/loopback_pair.h"

namespace zelk {
namespace {

using test::LoopbackPair;

// The browser talks to the proxy's client socket; the proxy's tunnel socket talks to the
// origin. The relay runs between the two sockets in the middle on its own thread.
class TunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (ConnectedSocket* s : {&browser(), &origin()}) {
            s->setReceiveTimeout(10000);
            s->setSendTimeout(10000);
        }
    }

    ConnectedSocket& browser() { return clientSide_.client; }
    ConnectedSocket& origin() { return *serverSide_.server; }

    void start(std::string buffered, std::uint64_t idleLimitMs) {
        buffered_ = std::move(buffered);
        relay_ = std::async(std::launch::async, [this, idleLimitMs] {
            return relayTunnel(*clientSide_.server, serverSide_.client, buffered_, idleLimitMs,
                               stop_);
        });
    }
    // The relay's result once it has ended; fails the test when it does not end in time.
    TunnelResult finished(int withinMs = 10000) {
        EXPECT_EQ(relay_.wait_for(std::chrono::milliseconds(withinMs)), std::future_status::ready);
        return relay_.get();
    }

    LoopbackPair clientSide_;
    LoopbackPair serverSide_;
    std::string buffered_;
    std::atomic<bool> stop_{false};
    std::future<TunnelResult> relay_;
};

std::string pattern(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 % 251);
    return bytes;
}

std::string readExactly(Stream& stream, std::size_t count) {
    std::string bytes;
    char block[8192];
    while (bytes.size() < count) {
        int n = stream.read(block, static_cast<int>(std::min(sizeof block, count - bytes.size())));
        if (n <= 0) break;
        bytes.append(block, static_cast<std::size_t>(n));
    }
    return bytes;
}

TEST_F(TunnelTest, RelaysBufferedBytesFirstThenBothDirectionsAtOnceAndCountsThem) {
    ASSERT_TRUE(browser().writeString("hello"));
    start("PRE", 60000);
    EXPECT_EQ(readExactly(origin(), 8), "PREhello");

    // Both sides send a lot at the same time; neither direction may hold up the other.
    const std::string up = pattern(300'000, 'u');
    const std::string down = pattern(400'000, 'd');
    auto upWriter = std::async(std::launch::async, [&] { return browser().writeString(up); });
    auto downWriter = std::async(std::launch::async, [&] { return origin().writeString(down); });
    auto upReader =
        std::async(std::launch::async, [&] { return readExactly(origin(), up.size()); });
    EXPECT_TRUE(readExactly(browser(), down.size()) == down);
    EXPECT_TRUE(upReader.get() == up);
    EXPECT_TRUE(upWriter.get());
    EXPECT_TRUE(downWriter.get());

    browser().close();
    TunnelResult result = finished();
    EXPECT_EQ(result.end, TunnelEnd::kClosed);
    EXPECT_EQ(result.upload, 8 + up.size());
    EXPECT_EQ(result.download, down.size());
}

TEST_F(TunnelTest, BulkAndConversationFollowEachOtherWithoutLosingAByte) {
    // A direction that carries large blocks moves them another way than one that carries a
    // few bytes at a time; switching between the two must keep every byte in its place.
    start("", 60000);
    std::uint64_t down = 0, up = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string bulk = pattern(2'000'000 + round * 333, static_cast<char>('a' + round));
        auto writer = std::async(std::launch::async, [&] { return origin().writeString(bulk); });
        EXPECT_TRUE(readExactly(browser(), bulk.size()) == bulk);
        EXPECT_TRUE(writer.get());
        down += bulk.size();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(browser().writeString("ping"));
            EXPECT_EQ(readExactly(origin(), 4), "ping");
            ASSERT_TRUE(origin().writeString("pong!"));
            EXPECT_EQ(readExactly(browser(), 5), "pong!");
            up += 4;
            down += 5;
        }
    }
    browser().close();
    TunnelResult result = finished();
    EXPECT_EQ(result.download, down);
    EXPECT_EQ(result.upload, up);
}

TEST_F(TunnelTest, EndsWhenTheServerClosesItsSide) {
    start("", 60000);
    ASSERT_TRUE(origin().writeString("bye"));
    EXPECT_EQ(readExactly(browser(), 3), "bye");
    origin().close();
    TunnelResult result = finished();
    EXPECT_EQ(result.end, TunnelEnd::kClosed);
    EXPECT_EQ(result.download, 3u);
    EXPECT_EQ(result.upload, 0u);
}

TEST_F(TunnelTest, EndsAfterTheIdleLimitWithoutTraffic) {
    start("", 300);
    TunnelResult result = finished();
    EXPECT_EQ(result.end, TunnelEnd::kIdle);
    EXPECT_GE(result.milliseconds, 300u);
    EXPECT_LT(result.milliseconds, 5000u);
    EXPECT_EQ(result.download, 0u);
    EXPECT_EQ(result.upload, 0u);
}

TEST_F(TunnelTest, TrafficPostponesTheIdleEnd) {
    start("", 300);
    // The relay's clock starts with its thread, which a busy machine may start late: a
    // first byte through shows it running before the paced ones are timed.
    ASSERT_TRUE(browser().writeString("x"));
    EXPECT_EQ(readExactly(origin(), 1), "x");
    for (int i = 0; i < 4; ++i) {
        platform::sleepMillis(150);
        ASSERT_TRUE(browser().writeString("x"));
        EXPECT_EQ(readExactly(origin(), 1), "x");
    }
    TunnelResult result = finished();
    EXPECT_EQ(result.end, TunnelEnd::kIdle);
    EXPECT_GE(result.milliseconds, 600u + 300u);
    EXPECT_EQ(result.upload, 5u);
}

TEST_F(TunnelTest, TheStopFlagEndsAnIdleRelay) {
    start("", 60000);
    platform::sleepMillis(50);
    stop_ = true;
    TunnelResult result = finished(5000);
    EXPECT_EQ(result.end, TunnelEnd::kStopped);
}

TEST_F(TunnelTest, AStopThatAlsoClosesTheClientSocketCountsAsStopped) {
    start("", 60000);
    platform::sleepMillis(50);
    stop_ = true;
    clientSide_.server->close();  // what the handler's stop does
    TunnelResult result = finished(5000);
    EXPECT_EQ(result.end, TunnelEnd::kStopped);
}

TEST(Tunnel, ClosingMessageAndIdleLimit) {
    TunnelResult result;
    result.download = 5'000'000'000;
    result.upload = 3;
    result.milliseconds = 1549;
    EXPECT_EQ(tunnelClosedMessage("example.org:443", "alice", result),
              "Tunnel to example.org:443 closed. User: alice, download: 5000000000, upload: 3, "
              "time: 1.5 sec");
    EXPECT_EQ(tunnelClosedMessage("h:1", "", TunnelResult{}),
              "Tunnel to h:1 closed. User: , download: 0, upload: 0, time: 0.0 sec");
    EXPECT_EQ(tunnelIdleLimitMs(180), 180'050u);
}

}  // namespace
}  // namespace zelk

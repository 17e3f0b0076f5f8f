#include "net/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/process_info.h"
#include "platform/socket.h"
#include "platform/socket_relay.h"
#include "support/net/loopback_pair.h"
#include "support/net/loopback_port.h"
#include "support/net/unanswering_listener.h"

namespace zelk {
namespace {

using test::LoopbackPair;

// Loopback delivery is quick but not synchronous with the sender's call.
bool becomesReadable(Socket& socket) {
    for (std::uint64_t end = platform::tickCount() + 5000; platform::tickCount() < end;) {
        if (socket.isReadable()) return true;
        platform::sleepMillis(1);
    }
    return false;
}

std::string readSome(Stream& stream, int count) {
    std::string text(static_cast<std::size_t>(count), '\0');
    text.resize(static_cast<std::size_t>(stream.read(text.data(), count)));
    return text;
}

TEST(ConnectedSocket, ReadGivesUpAfterTheReceiveTimeoutWhenThePeerIsSilent) {
    LoopbackPair pair;
    pair.client.setReceiveTimeout(1000);
    char buffer[16];
    std::uint64_t start = platform::tickCount();
    EXPECT_EQ(pair.client.read(buffer, sizeof buffer), 0);
    std::uint64_t elapsed = platform::tickCount() - start;
    EXPECT_EQ(pair.client.error(), platform::kSocketTimedOut);
    EXPECT_EQ(pair.client.lastErrorText(), "Connection timed out");
    EXPECT_GE(elapsed, 900u);
    EXPECT_LT(elapsed, 10000u);

    // The time-out left the connection as it was.
    ASSERT_TRUE(pair.server->writeString("late"));
    EXPECT_EQ(readSome(pair.client, 16), "late");
    EXPECT_EQ(pair.client.error(), 0);
}

TEST(ConnectedSocket, WriteGivesUpAfterTheSendTimeoutWhenThePeerReadsNothing) {
    LoopbackPair pair;
    // Where the system keeps no time-out for sends (Winsock's leaves the connection in an
    // undefined state), a send that is far too large for the buffers waits for its peer.
    if (!platform::setSendTimeout(pair.client.handle(), 300)) {
        GTEST_SKIP() << "the system's sends take no time-out";
    }
    pair.client.setSendTimeout(300);
    // Far more than the socket buffers of both ends hold.
    const std::string block(64 << 20, 'x');
    int written = pair.client.write(block.data(), static_cast<int>(block.size()));
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<int>(block.size()));
    // Once the buffers are full (the system may still find room for a few blocks), a
    // write times out without sending anything.
    int small = 1;
    for (int i = 0; i < 1000 && small > 0; ++i) small = pair.client.write(block.data(), 4096);
    EXPECT_EQ(small, 0);
    EXPECT_EQ(pair.client.error(), platform::kSocketTimedOut);
}

TEST(ConnectedSocket, TimeoutsHoldForEveryConnectionOfTheSocketAndCanBeLifted) {
    ListeningSocket listener;
    ASSERT_TRUE(listener.listen(Endpoint("127.0.0.1", 0)));
    ConnectedSocket client;
    client.setReceiveTimeout(200);
    char buffer[16];
    // A connection made after a close is a new socket to the system, which must get the
    // time-out again: a read without it would wait for ever.
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        ASSERT_TRUE(client.connect(listener.localEndpoint()));
        auto server = listener.acceptConnection();
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(client.read(buffer, sizeof buffer), 0);
        EXPECT_EQ(client.error(), platform::kSocketTimedOut);
        if (connection == 0) {
            client.close();
            continue;
        }
        // Without a time-out the read waits for data that comes later than the old limit.
        client.setReceiveTimeout(-1);
        auto late = std::async(std::launch::async, [&server] {
            platform::sleepMillis(400);
            return server->writeString("late");
        });
        EXPECT_EQ(readSome(client, 16), "late");
        EXPECT_EQ(client.error(), 0);
        EXPECT_TRUE(late.get());
    }
}

TEST(ConnectedSocket, RelayToMovesWhatComesOnToTheOtherSocket) {
    platform::RelayPipe pipe;
    if (!platform::openRelayPipe(pipe)) GTEST_SKIP() << "the system cannot relay sockets";
    LoopbackPair in;   // in.server receives, the relay reads it
    LoopbackPair out;  // out.client is where the relay writes, out.server the far end
    out.server->setReceiveTimeout(5000);
    const std::string bytes(300000, 'r');
    auto sent = std::async(std::launch::async, [&] {
        bool whole = in.client.writeAll(bytes.data(), static_cast<int>(bytes.size()));
        in.client.close();
        return whole;
    });
    std::string received;
    auto collected = std::async(std::launch::async, [&] {
        while (received.size() < bytes.size()) {
            std::string piece = readSome(*out.server, 65536);
            if (piece.empty()) break;
            received += piece;
        }
    });
    std::uint64_t moved = 0;
    for (;;) {
        long n = in.server->relayTo(out.client, pipe, platform::kRelayPipeBytes);
        ASSERT_EQ(in.server->error(), 0);
        ASSERT_EQ(out.client.error(), 0);
        if (n == 0) break;  // the end of the data
        moved += static_cast<std::uint64_t>(n);
    }
    EXPECT_TRUE(sent.get());
    collected.get();
    EXPECT_EQ(moved, bytes.size());
    EXPECT_EQ(received, bytes);
    platform::closeRelayPipe(pipe);
}

TEST(ConnectedSocket, RelayToKeepsTheErrorOfTheSideThatFailed) {
    platform::RelayPipe pipe;
    if (!platform::openRelayPipe(pipe)) GTEST_SKIP() << "the system cannot relay sockets";
    {
        // Nothing comes within the source's receive time-out.
        LoopbackPair in;
        LoopbackPair out;
        in.server->setReceiveTimeout(100);
        EXPECT_EQ(in.server->relayTo(out.client, pipe, 1000), 0);
        EXPECT_EQ(in.server->error(), platform::kSocketTimedOut);
        EXPECT_EQ(out.client.error(), 0);
    }
    {
        // The destination's peer has gone: the data cannot go on.
        LoopbackPair in;
        LoopbackPair out;
        out.server->close();
        for (int i = 0; i < 100 && out.client.error() == 0; ++i) {
            ASSERT_TRUE(in.client.writeString("data"));
            in.server->relayTo(out.client, pipe, 1000);
            platform::sleepMillis(1);
        }
        EXPECT_NE(out.client.error(), 0);
        EXPECT_EQ(in.server->error(), 0);
        // A later move starts with an empty pipe: only what comes then goes on.
        LoopbackPair far;
        far.server->setReceiveTimeout(5000);
        ASSERT_TRUE(in.client.writeString("next"));
        EXPECT_EQ(in.server->relayTo(far.client, pipe, 1000), 4);
        EXPECT_EQ(readSome(*far.server, 64), "next");
    }
    platform::closeRelayPipe(pipe);
}

TEST(ConnectedSocket, BytesFlowBothWaysWithAndWithoutTimeouts) {
    for (int timeout : {-1, 0, 5000}) {
        SCOPED_TRACE(timeout);
        LoopbackPair pair;
        for (ConnectedSocket* s : {&pair.client, pair.server.get()}) {
            s->setReceiveTimeout(timeout);
            s->setSendTimeout(timeout);
        }
        ASSERT_TRUE(pair.client.writeString("request"));
        if (timeout == 0) {
            ASSERT_TRUE(becomesReadable(*pair.server));
        }
        EXPECT_EQ(readSome(*pair.server, 64), "request");
        ASSERT_TRUE(pair.server->writeString("response"));
        if (timeout == 0) {
            ASSERT_TRUE(becomesReadable(pair.client));
        }
        EXPECT_EQ(readSome(pair.client, 64), "response");
        EXPECT_EQ(pair.client.error(), 0);
    }
}

TEST(ConnectedSocket, IsReadableReportsPendingDataAndTheEndOfTheConnection) {
    LoopbackPair pair;
    EXPECT_FALSE(pair.client.isReadable());
    ASSERT_TRUE(pair.server->writeString("ab"));
    ASSERT_TRUE(becomesReadable(pair.client));
    EXPECT_TRUE(pair.client.isReadable());  // looking consumes nothing
    EXPECT_EQ(readSome(pair.client, 2), "ab");
    EXPECT_FALSE(pair.client.isReadable());

    pair.server->close();
    ASSERT_TRUE(becomesReadable(pair.client));
    char c;
    EXPECT_EQ(pair.client.read(&c, 1), 0);
    EXPECT_EQ(pair.client.error(), 0);  // a clean end of data
}

TEST(ConnectedSocket, WriteToAPeerThatClosedFailsWithoutEndingTheProcess) {
    LoopbackPair pair;
    pair.server->close();
    // The first writes may still be accepted until the peer's reset arrives.
    int written = 1;
    for (std::uint64_t end = platform::tickCount() + 5000;
         written != 0 && platform::tickCount() < end;) {
        written = pair.client.write("data", 4);
        if (written != 0) platform::sleepMillis(1);
    }
    EXPECT_EQ(written, 0);
    EXPECT_NE(pair.client.error(), 0);
    EXPECT_FALSE(pair.client.lastErrorText().empty());
}

TEST(Socket, PeerAndLocalEndpointNameBothEndsOfTheConnection) {
    LoopbackPair pair("localhost");
    EXPECT_EQ(pair.address.host, "127.0.0.1");
    EXPECT_NE(pair.address.port, 0);
    EXPECT_EQ(pair.client.peer(), pair.address);
    EXPECT_EQ(pair.client.peer().toString(), "127.0.0.1:" + std::to_string(pair.address.port));
    EXPECT_EQ(pair.server->peer(), pair.client.localEndpoint());
    EXPECT_NE(pair.server->peer().port, 0);

    ConnectedSocket unconnected;
    EXPECT_EQ(unconnected.peer(), Endpoint());
    ASSERT_TRUE(unconnected.open());
    EXPECT_EQ(unconnected.peer(), Endpoint());
}

TEST(Socket, FailedConnectClosesTheSocketAndKeepsTheCode) {
    const int closedPort = test::unusedLoopbackPort();
    ASSERT_NE(closedPort, 0);
    struct Case {
        Endpoint target;
        int code;  // 0: any system code
    };
    const Case cases[] = {
        {{"127.0.0.1", closedPort}, 0},
        {{"no-such-host.invalid", 80}, platform::kUnknownHost},
        {{"127.0.0.1", 70000}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toString());
        ConnectedSocket socket;
        EXPECT_FALSE(socket.connect(c.target));
        EXPECT_FALSE(socket.isValid());
        if (c.code != 0) {
            EXPECT_EQ(socket.error(), c.code);
        }
        EXPECT_NE(socket.error(), 0);
        EXPECT_FALSE(socket.lastErrorText().empty());
    }
    ConnectedSocket socket;
    EXPECT_FALSE(socket.connect(Endpoint("no-such-host.invalid", 80)));
    EXPECT_EQ(socket.lastErrorText(), "Unknown host");
}

TEST(Socket, ConnectToAServerThatNeverAnswersGivesUpAfterItsTimeout) {
    test::UnansweringListener silent;
    ASSERT_TRUE(silent.full());
    ConnectedSocket socket;
    std::uint64_t start = platform::tickCount();
    EXPECT_FALSE(socket.connect(silent.endpoint(), 1000));
    std::uint64_t elapsed = platform::tickCount() - start;
    EXPECT_EQ(socket.error(), platform::kSocketTimedOut);
    EXPECT_EQ(socket.lastErrorText(), "Connection timed out");
    EXPECT_FALSE(socket.isValid());
    EXPECT_GE(elapsed, 900u);
    EXPECT_LT(elapsed, 10000u);

    // The same socket connects again elsewhere, and reads with its own time-out there.
    ListeningSocket listener;
    ASSERT_TRUE(listener.listen(Endpoint("127.0.0.1", 0)));
    ASSERT_TRUE(socket.connect(listener.localEndpoint(), 1000));
    auto accepted = listener.acceptConnection();
    ASSERT_NE(accepted, nullptr);
    ASSERT_TRUE(accepted->writeString("hello"));
    EXPECT_EQ(readSome(socket, 16), "hello");
}

TEST(Socket, CloseFromAnotherThreadWakesAConnectThatWaits) {
    test::UnansweringListener silent;
    ASSERT_TRUE(silent.full());
    for (int timeout : {-1, 60000}) {
        SCOPED_TRACE(timeout);
        ConnectedSocket socket;
        auto result = std::async(std::launch::async, [&] {
            bool connected = socket.connect(silent.endpoint(), timeout);
            return std::make_pair(connected, socket.error());
        });
        // Give the connect time to wait; the outcome is the same if it starts later.
        platform::sleepMillis(50);
        socket.close();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        auto [connected, code] = result.get();
        EXPECT_FALSE(connected);
        EXPECT_NE(code, 0);
    }
}

TEST(Socket, ConnectionsOverIpv6NameBothEndsWithoutBrackets) {
    ListeningSocket listener;
    ASSERT_TRUE(listener.listen(Endpoint("[::1]", 0))) << listener.lastErrorText();
    Endpoint address = listener.localEndpoint();
    EXPECT_EQ(address.host, "::1");
    EXPECT_EQ(address.toString(), "[::1]:" + std::to_string(address.port));
    for (const char* host : {"[::1]", "::1"}) {
        SCOPED_TRACE(host);
        ConnectedSocket client;
        ASSERT_TRUE(client.connect(Endpoint(host, address.port), 5000)) << client.lastErrorText();
        auto server = listener.acceptConnection();
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(client.peer(), address);
        EXPECT_EQ(server->peer(), client.localEndpoint());
        EXPECT_EQ(server->peer().host, "::1");
        ASSERT_TRUE(client.writeString("over six"));
        EXPECT_EQ(readSome(*server, 16), "over six");
    }
    // An IPv4-only listener is not reached over IPv6.
    ListeningSocket v4;
    ASSERT_TRUE(v4.listen(Endpoint("127.0.0.1", 0)));
    ConnectedSocket client;
    EXPECT_FALSE(client.connect(Endpoint("[::1]", v4.localEndpoint().port), 5000));
}

TEST(ListeningSocket, TheIpv6WildcardServesBothFamiliesAndShowsIpv4PeersAsIpv4) {
    ListeningSocket listener;
    ASSERT_TRUE(listener.listen(Endpoint("[::]", 0))) << listener.lastErrorText();
    int port = listener.localEndpoint().port;
    struct Case {
        const char* host;
        const char* peerHost;
    };
    for (const Case& c : {Case{"127.0.0.1", "127.0.0.1"}, Case{"[::1]", "::1"}}) {
        SCOPED_TRACE(c.host);
        ConnectedSocket client;
        if (!client.connect(Endpoint(c.host, port), 5000)) {
            // Where the system keeps the families apart the wildcard serves IPv6 only.
            EXPECT_STREQ(c.host, "127.0.0.1") << client.lastErrorText();
            continue;
        }
        auto server = listener.acceptConnection();
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->peer().host, c.peerHost);
        EXPECT_EQ(server->peer(), client.localEndpoint());
    }
}

TEST(ListeningSocket, SecondListenOnTheSamePortFailsAndLeavesTheFirstServing) {
    ListeningSocket first;
    ASSERT_TRUE(first.listen(Endpoint("127.0.0.1", 0)));
    Endpoint address = first.localEndpoint();

    ListeningSocket second;
    EXPECT_FALSE(second.listen(address));
    EXPECT_NE(second.error(), 0);
    EXPECT_FALSE(second.lastErrorText().empty());
    EXPECT_FALSE(second.isValid());

    ConnectedSocket client;
    ASSERT_TRUE(client.connect(address));
    EXPECT_NE(first.acceptConnection(), nullptr);
}

TEST(ListeningSocket, QueuesABurstOfConnectionsBeforeAnyIsAccepted) {
    // A short listen queue drops the SYNs of a burst, and each of those connects then
    // hangs in retransmissions; with the system's maximum every one completes at once.
    constexpr int kBurst = 64;
    ListeningSocket listener;
    ASSERT_TRUE(listener.listen(Endpoint("127.0.0.1", 0)));
    Endpoint address = listener.localEndpoint();
    std::vector<std::unique_ptr<ConnectedSocket>> clients;
    for (int i = 0; i < kBurst; ++i) {
        clients.push_back(std::make_unique<ConnectedSocket>());
        ASSERT_TRUE(clients.back()->connect(address)) << i;
    }
    for (int i = 0; i < kBurst; ++i) ASSERT_NE(listener.acceptConnection(), nullptr) << i;
}

TEST(ListeningSocket, CloseFromAnotherThreadWakesABlockedAccept) {
    ListeningSocket listener;
    ASSERT_TRUE(listener.listen(Endpoint("127.0.0.1", 0)));
    auto accepted =
        std::async(std::launch::async, [&listener] { return listener.acceptConnection(); });
    // Give the accept time to block; the outcome is the same if it starts after the close.
    platform::sleepMillis(50);
    listener.close();
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(accepted.get(), nullptr);
    EXPECT_NE(listener.error(), 0);
    EXPECT_FALSE(listener.isValid());
}

TEST(ConnectedSocket, CloseFromAnotherThreadWakesABlockedRead) {
    for (int timeout : {-1, 60000}) {
        SCOPED_TRACE(timeout);
        LoopbackPair pair;
        pair.client.setReceiveTimeout(timeout);
        auto result = std::async(std::launch::async, [&pair] {
            char buffer[16];
            int n = pair.client.read(buffer, sizeof buffer);
            return std::make_pair(n, pair.client.error());
        });
        platform::sleepMillis(50);
        pair.client.close();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        auto [n, code] = result.get();
        EXPECT_EQ(n, 0);
        EXPECT_NE(code, 0);  // not mistaken for the peer's end of data
        EXPECT_FALSE(pair.client.isValid());
    }
}

TEST(Socket, WaitEitherReadableTellsWhichSidesHaveSomethingToRead) {
    LoopbackPair first;
    LoopbackPair second;
    ConnectedSocket& a = first.client;
    ConnectedSocket& b = second.client;
    EXPECT_EQ(Socket::waitEitherReadable(a, b, 0), 0);
    EXPECT_EQ(a.error(), 0);

    ASSERT_TRUE(second.server->writeString("to b"));
    EXPECT_EQ(Socket::waitEitherReadable(a, b, 5000), platform::kSecondReady);
    ASSERT_TRUE(first.server->writeString("to a"));
    ASSERT_TRUE(becomesReadable(a));
    EXPECT_EQ(Socket::waitEitherReadable(a, b, 5000),
              platform::kFirstReady | platform::kSecondReady);
    EXPECT_EQ(readSome(b, 16), "to b");
    EXPECT_EQ(Socket::waitEitherReadable(a, b, 5000), platform::kFirstReady);

    // A side the peer has ended, or that is closed here, is readable: its read returns.
    EXPECT_EQ(readSome(a, 16), "to a");
    second.server->close();
    EXPECT_EQ(Socket::waitEitherReadable(a, b, 5000), platform::kSecondReady);
    a.close();
    EXPECT_EQ(Socket::waitEitherReadable(a, b, 5000),
              platform::kFirstReady | platform::kSecondReady);
}

TEST(Socket, CloseFromAnotherThreadWakesAWaitOnTwoSockets) {
    LoopbackPair first;
    LoopbackPair second;
    auto result = std::async(std::launch::async, [&] {
        return Socket::waitEitherReadable(first.client, second.client, 60000);
    });
    platform::sleepMillis(50);
    first.client.close();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), platform::kFirstReady);
}

}  // namespace
}  // namespace zelk

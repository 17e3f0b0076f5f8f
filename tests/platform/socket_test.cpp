#include "platform/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <vector>

#include "platform/process_info.h"

namespace zelk::platform {
namespace {

TEST(PlatformSocket, NamesInTheReservedInvalidDomainFailWithoutLookup) {
    for (const char* name : {"no-such-host.invalid", "INVALID", "a.b.Invalid.", ""}) {
        SCOPED_TRACE(name);
        std::vector<std::uint32_t> found{1};
        setLastError(0);
        EXPECT_FALSE(lookupHost(name, found));
        EXPECT_TRUE(found.empty());
        EXPECT_EQ(lastError(), kUnknownHost);
    }
}

TEST(PlatformSocket, ParseIpv4AcceptsOnlyAFullDottedQuad) {
    struct Case {
        const char* text;
        bool ok;
    };
    for (const Case& c :
         {Case{"192.0.2.1", true}, Case{"0.0.0.0", true}, Case{"255.255.255.255", true},
          Case{"1.2.3", false}, Case{"256.1.1.1", false}, Case{"1.2.3.4 ", false}, Case{"", false},
          Case{"localhost", false}}) {
        SCOPED_TRACE(c.text);
        std::uint32_t address = 0;
        EXPECT_EQ(parseIpv4(c.text, address), c.ok);
        if (c.ok) {
            EXPECT_EQ(formatIpv4(address), c.text);
        }
    }
}

// A listener on an address of the given family at a port the system picks.
Handle listenOn(const SocketAddress& address, int backlog) {
    Handle listener = createSocket(false, address.ipv6);
    EXPECT_NE(listener, kInvalidHandle);
    EXPECT_TRUE(bindSocket(listener, address));
    EXPECT_TRUE(listenSocket(listener, backlog));
    return listener;
}

SocketAddress ipv6Loopback() {
    SocketAddress address;
    address.ipv6 = true;
    EXPECT_TRUE(parseIpv6("::1", address.address6));
    return address;
}

TEST(PlatformSocket, BoundedConnectToAListenerThatAcceptsNothingMoreTimesOut) {
    SocketAddress loopback{};
    ASSERT_TRUE(parseIpv4("127.0.0.1", loopback.address));
    Handle listener = listenOn(loopback, 0);
    SocketAddress bound;
    ASSERT_TRUE(localAddress(listener, bound));
    // Fill the accept queue; once it is full the system drops further SYNs.
    std::vector<Handle> clients;
    bool timedOut = false;
    for (int i = 0; i < 100 && !timedOut; ++i) {
        Handle client = createSocket(false);
        std::uint64_t start = tickCount();
        if (connectSocket(client, bound, 500)) {
            clients.push_back(client);
            continue;
        }
        std::uint64_t elapsed = tickCount() - start;
        EXPECT_EQ(lastError(), kSocketTimedOut);
        EXPECT_GE(elapsed, 450u);
        EXPECT_LT(elapsed, 10000u);
        timedOut = true;
        closeSocket(client);
    }
    EXPECT_TRUE(timedOut);
    // A bounded connect leaves a socket that blocks as before: a receive waits for data
    // instead of failing at once.
    ASSERT_FALSE(clients.empty());
    Handle accepted = acceptSocket(listener);
    ASSERT_NE(accepted, kInvalidHandle);
    char byte = 0;
    auto received =
        std::async(std::launch::async, [&] { return receiveSocket(clients.front(), &byte, 1); });
    EXPECT_EQ(received.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    ASSERT_EQ(sendSocket(accepted, "x", 1), 1);
    EXPECT_EQ(received.get(), 1);
    EXPECT_EQ(byte, 'x');
    closeSocket(accepted);
    for (Handle client : clients) closeSocket(client);
    closeSocket(listener);
}

TEST(PlatformSocket, BoundedConnectToAClosedPortFailsAtOnceWithTheSystemsCode) {
    SocketAddress loopback{};
    ASSERT_TRUE(parseIpv4("127.0.0.1", loopback.address));
    Handle listener = listenOn(loopback, 1);
    SocketAddress bound;
    ASSERT_TRUE(localAddress(listener, bound));
    closeSocket(listener);
    Handle client = createSocket(false);
    EXPECT_FALSE(connectSocket(client, bound, 5000));
    EXPECT_NE(lastError(), kSocketTimedOut);
    EXPECT_NE(lastError(), 0);
    closeSocket(client);
}

TEST(PlatformSocket, Ipv6LoopbackConnectionsReportIpv6Addresses) {
    Handle listener = listenOn(ipv6Loopback(), 1);
    SocketAddress bound;
    ASSERT_TRUE(localAddress(listener, bound));
    EXPECT_TRUE(bound.ipv6);
    EXPECT_EQ(formatIpv6(bound.address6), "::1");
    EXPECT_NE(bound.port, 0);
    Handle client = createSocket(false, true);
    ASSERT_TRUE(connectSocket(client, bound, 5000));
    Handle accepted = acceptSocket(listener);
    SocketAddress peer;
    ASSERT_TRUE(peerAddress(accepted, peer));
    EXPECT_TRUE(peer.ipv6);
    EXPECT_EQ(formatIpv6(peer.address6), "::1");
    closeSocket(accepted);
    closeSocket(client);
    closeSocket(listener);
}

TEST(PlatformSocket, ADualStackListenerReportsIpv4ClientsAsIpv4) {
    SocketAddress any;
    any.ipv6 = true;
    Handle listener = createSocket(false, true);
    if (!setDualStack(listener)) {
        closeSocket(listener);
        GTEST_SKIP() << "this system keeps IPv4 and IPv6 apart";
    }
    ASSERT_TRUE(bindSocket(listener, any));
    ASSERT_TRUE(listenSocket(listener, 2));
    SocketAddress bound;
    ASSERT_TRUE(localAddress(listener, bound));

    SocketAddress v4{};
    ASSERT_TRUE(parseIpv4("127.0.0.1", v4.address));
    v4.port = bound.port;
    SocketAddress v6 = ipv6Loopback();
    v6.port = bound.port;
    struct Case {
        const char* name;
        SocketAddress target;
        bool ipv6;
        const char* text;
    };
    for (const Case& c : {Case{"IPv4", v4, false, "127.0.0.1"}, Case{"IPv6", v6, true, "::1"}}) {
        SCOPED_TRACE(c.name);
        Handle client = createSocket(false, c.target.ipv6);
        ASSERT_TRUE(connectSocket(client, c.target, 5000));
        Handle accepted = acceptSocket(listener);
        SocketAddress peer;
        ASSERT_TRUE(peerAddress(accepted, peer));
        EXPECT_EQ(peer.ipv6, c.ipv6);
        EXPECT_EQ(c.ipv6 ? formatIpv6(peer.address6) : formatIpv4(peer.address), c.text);
        closeSocket(accepted);
        closeSocket(client);
    }
    closeSocket(listener);
}

TEST(PlatformSocket, ParseIpv6AcceptsTheTextFormsAndFormatsTheShortestOne) {
    struct Case {
        const char* text;
        bool ok;
        const char* formatted;
    };
    for (const Case& c : {
             Case{"::1", true, "::1"},
             Case{"::", true, "::"},
             Case{"2001:DB8:0:0:0:0:0:7", true, "2001:db8::7"},
             Case{"fe80::1:2", true, "fe80::1:2"},
             Case{"::ffff:192.0.2.1", true, "::ffff:192.0.2.1"},
             Case{"[::1]", false, ""},
             Case{"::1%lo", false, ""},
             Case{"1::2::3", false, ""},
             Case{"192.0.2.1", false, ""},
             Case{"", false, ""},
             Case{"12345::", false, ""},
         }) {
        SCOPED_TRACE(c.text);
        Ipv6Bytes address{};
        EXPECT_EQ(parseIpv6(c.text, address), c.ok);
        if (c.ok) {
            EXPECT_EQ(formatIpv6(address), c.formatted);
        }
    }
}

}  // namespace
}  // namespace zelk::platform

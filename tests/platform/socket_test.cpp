#include "platform/socket.h"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/process_info.h"

namespace zelk::platform {
namespace {

TEST(PlatformSocket, SendToAClosedPeerFailsEvenWhenSigpipeIsNotIgnored) {
    Handle listener = createSocket(false);
    ASSERT_NE(listener, kInvalidHandle);
    SocketAddress loopback{};
    ASSERT_TRUE(parseIpv4("127.0.0.1", loopback.address));
    ASSERT_TRUE(bindSocket(listener, loopback));
    ASSERT_TRUE(listenSocket(listener, 1));
    SocketAddress bound;
    ASSERT_TRUE(localAddress(listener, bound));
    Handle client = createSocket(false);
    ASSERT_TRUE(connectSocket(client, bound));
    closeSocket(acceptSocket(listener));

    auto previous = std::signal(SIGPIPE, SIG_DFL);
    long sent = 0;
    for (int i = 0; i < 5000 && sent >= 0; ++i) {
        sent = sendSocket(client, "data", 4);
        if (sent >= 0) sleepMillis(1);
    }
    std::signal(SIGPIPE, previous);
    EXPECT_LT(sent, 0);
    EXPECT_NE(lastError(), 0);
    closeSocket(client);
    closeSocket(listener);
}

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

}  // namespace
}  // namespace zelk::platform

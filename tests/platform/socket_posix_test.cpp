// Socket behaviour that only POSIX systems have to provide for: the SIGPIPE signal.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/process_info.h"
#include "platform/socket.h"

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

}  // namespace
}  // namespace zelk::platform

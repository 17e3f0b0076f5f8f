// Socket behaviour that only POSIX systems have to provide for: the SIGPIPE signal, and
// accepted sockets taking Nagle's switch from their listener.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <csignal>
#include <thread>

#include "platform/process_info.h"
#include "platform/socket.h"

namespace zelk::platform {
namespace {

// A listener on a free loopback port; kInvalidHandle when any step fails.
Handle listenOnLoopback(int backlog, SocketAddress& bound) {
    Handle listener = createSocket(false);
    SocketAddress loopback{};
    if (listener == kInvalidHandle || !parseIpv4("127.0.0.1", loopback.address) ||
        !bindSocket(listener, loopback) || !listenSocket(listener, backlog) ||
        !localAddress(listener, bound)) {
        closeSocket(listener);
        return kInvalidHandle;
    }
    return listener;
}

TEST(PlatformSocket, SendToAClosedPeerFailsEvenWhenSigpipeIsNotIgnored) {
    SocketAddress bound;
    Handle listener = listenOnLoopback(1, bound);
    ASSERT_NE(listener, kInvalidHandle);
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

// The listener does not block (so a busy accept loop needs one call per connection), yet
// an accept still waits for a connection that comes later, and what it returns sends
// without delay and blocks as every other socket does.
TEST(PlatformSocket, AnAcceptWaitsForALateConnectionAndReturnsASocketWithoutDelay) {
    SocketAddress bound;
    Handle listener = listenOnLoopback(4, bound);
    ASSERT_NE(listener, kInvalidHandle);
    Handle client = createSocket(false);
    std::thread late([&] {
        sleepMillis(100);
        (void)connectSocket(client, bound);
    });
    Handle accepted = acceptSocket(listener);
    late.join();
    ASSERT_NE(accepted, kInvalidHandle);
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(::getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);

    ASSERT_TRUE(setReceiveTimeout(accepted, 2000));
    std::thread answer([&] {
        sleepMillis(100);
        (void)sendSocket(client, "x", 1);
    });
    char byte = 0;
    EXPECT_EQ(receiveSocket(accepted, &byte, 1), 1);  // waited, did not fail at once
    answer.join();
    closeSocket(accepted);
    closeSocket(client);
    closeSocket(listener);
}

}  // namespace
}  // namespace zelk::platform

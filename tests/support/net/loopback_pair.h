#pragma once
// Two connected sockets on the loopback interface: a listener on a free port, a client
// connected to it and the accepted side. For tests that link zelk_proxy.

#include <gtest/gtest.h>

#include <memory>

#include "net/socket.h"

namespace zelk::test {

struct LoopbackPair {
    ListeningSocket listener;
    ConnectedSocket near;
    std::unique_ptr<ConnectedSocket> far;

    LoopbackPair() {
        EXPECT_TRUE(listener.listen(Endpoint("127.0.0.1", 0))) << listener.lastErrorText();
        Endpoint address = listener.localEndpoint();
        EXPECT_TRUE(near.connect(Endpoint("127.0.0.1", address.port))) << near.lastErrorText();
        far = listener.acceptConnection();
        EXPECT_NE(far, nullptr) << listener.lastErrorText();
    }
};

}  // namespace zelk::test

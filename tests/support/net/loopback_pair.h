#pragma once
// Two connected sockets on the loopback interface: a listener on a free port, a client
// connected to it (from clientHost, which may be a name) and the accepted side.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/endpoint.h"
#include "net/socket.h"

namespace zelk::test {

struct LoopbackPair {
    ListeningSocket listener;
    Endpoint address;  // where the listener listens
    ConnectedSocket client;
    std::unique_ptr<ConnectedSocket> server;

    explicit LoopbackPair(const std::string& clientHost = "127.0.0.1") {
        EXPECT_TRUE(listener.listen(Endpoint("127.0.0.1", 0))) << listener.lastErrorText();
        address = listener.localEndpoint();
        EXPECT_TRUE(client.connect(Endpoint(clientHost, address.port))) << client.lastErrorText();
        server = listener.acceptConnection();
        EXPECT_NE(server, nullptr) << listener.lastErrorText();
    }
};

}  // namespace zelk::test

#pragma once
// A port on 127.0.0.1 that nothing listened on a moment ago, for configurations that need
// a port number written down in advance (the proxy turns port 0 into its default port).
// Another program may take it in between; tests live with that small chance.

#include <gtest/gtest.h>

#include "net/endpoint.h"
#include "net/socket.h"

namespace zelk::test {

// 0 when no port could be had.
inline int unusedLoopbackPort() {
    ListeningSocket socket;
    if (!socket.listen(Endpoint("127.0.0.1", 0))) return 0;
    int port = socket.localEndpoint().port;
    socket.close();
    return port;
}

// The same as an endpoint, for a connection that is to be refused.
inline Endpoint unusedLoopbackEndpoint() {
    int port = unusedLoopbackPort();
    EXPECT_NE(port, 0) << "no loopback port to be had";
    return Endpoint("127.0.0.1", port);
}

// Whether a connection to 127.0.0.1:port is accepted (or at least queued).
inline bool loopbackPortAccepts(int port) {
    ConnectedSocket socket;
    bool accepted = socket.connect(Endpoint("127.0.0.1", port));
    socket.close();
    return accepted;
}

}  // namespace zelk::test

#pragma once
// The request handler served from inside a test: listens on 127.0.0.1 at a port the
// system picks and hands every accepted connection to a detached RequestHandler, as the
// server's accept loop does. Publishes the listening address and the HTTP root directory
// so that requests addressed to the proxy itself are recognised. Destroying it closes the
// listener, stops the handlers and waits for them.

#include <atomic>
#include <string>
#include <thread>

#include "net/endpoint.h"
#include "net/socket.h"

namespace zelk::test {

class InProcessProxy {
public:
    explicit InProcessProxy(const std::string& httpRootDirectory = {});
    ~InProcessProxy();
    InProcessProxy(const InProcessProxy&) = delete;
    InProcessProxy& operator=(const InProcessProxy&) = delete;

    const Endpoint& endpoint() const { return endpoint_; }
    // "http://127.0.0.1:port", as curl's -x takes it.
    std::string proxyUrl() const { return "http://" + endpoint_.toString(); }

private:
    ListeningSocket listener_;
    Endpoint endpoint_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
};

}  // namespace zelk::test

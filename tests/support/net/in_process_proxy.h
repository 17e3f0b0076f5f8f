#pragma once
// The request handler served from inside a test: listens on 127.0.0.1 at a port the
// system picks and hands every accepted connection to a detached RequestHandler, as the
// server's accept loop does, with request services of its own (the defaults, or the
// test's filters and site). Publishes the listening address and the HTTP root directory
// so that requests addressed to the proxy itself are recognised. Destroying it closes the
// listener, stops the handlers and waits for them.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "net/endpoint.h"
#include "net/socket.h"
#include "proxy/admin_site.h"
#include "proxy/request_filters.h"

namespace zelk::test {

class InProcessProxy {
public:
    // filters and site, when given, take the place of the defaults; borrowed, they must
    // outlive the proxy.
    explicit InProcessProxy(const std::string& httpRootDirectory = {},
                            RequestFilters* filters = nullptr, AdminSite* site = nullptr);
    ~InProcessProxy();
    InProcessProxy(const InProcessProxy&) = delete;
    InProcessProxy& operator=(const InProcessProxy&) = delete;

    const Endpoint& endpoint() const { return endpoint_; }
    // "http://127.0.0.1:port", as curl's -x takes it.
    std::string proxyUrl() const { return "http://" + endpoint_.toString(); }

private:
    struct Services;

    std::shared_ptr<Services> services_;
    ListeningSocket listener_;
    Endpoint endpoint_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
};

}  // namespace zelk::test

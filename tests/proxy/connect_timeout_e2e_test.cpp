// A server that never answers a connect, end to end: the built program between raw
// clients and a loopback listener whose accept queue is full, so that the system drops
// every SYN to it. The request and the tunnel to it give up after server_timeout while
// other clients are served.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/process_info.h"
#include "support/net/curl_client.h"
#include "support/net/loopback_server.h"
#include "support/net/proxy_program.h"
#include "support/net/raw_client.h"
#include "support/net/unanswering_listener.h"

namespace zelk {
namespace {

using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::LoopbackServer;
using test::ProxyProgram;
using test::RawClient;
using test::ReceivedRequest;
using test::UnansweringListener;

struct Outcome {
    std::string answer;  // what the proxy sent before it closed
    bool closed = false;
    std::uint64_t milliseconds = 0;
};

// Sends request to the proxy and takes everything it answers until it closes.
Outcome exchange(const Endpoint& proxy, const std::string& request) {
    Outcome outcome;
    std::uint64_t start = platform::tickCount();
    RawClient client(proxy, 60000);
    if (!client.connected() || !client.send(request)) return outcome;
    outcome.answer = client.receiveUntil("\r\n\r\n");
    outcome.closed = client.closedByProxy();
    outcome.milliseconds = platform::tickCount() - start;
    return outcome;
}

TEST(ConnectTimeoutE2e, AServerThatNeverAnswersIsGivenUpAfterTheServerTimeout) {
    UnansweringListener silent;
    ASSERT_TRUE(silent.full());
    const std::string target = silent.endpoint().toString();
    LoopbackServer origin([](LoopbackConnection& connection) {
        ReceivedRequest request;
        while (connection.receiveRequest(request)) {
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
    });
    ProxyProgram proxy;
    ASSERT_TRUE(proxy.start("server_timeout = 5\r\ntunnel_ports = all\r\n"));

    auto request = std::async(std::launch::async, [&] {
        return exchange(proxy.endpoint(),
                        "GET http://" + target + "/ HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    });
    auto tunnel = std::async(std::launch::async, [&] {
        return exchange(proxy.endpoint(),
                        "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    });
    ASSERT_TRUE(proxy.waitForLog("Request: GET http://" + target + "/"));
    ASSERT_TRUE(proxy.waitForLog("Request: CONNECT " + target));

    // Both handlers wait for their server; another client is served meanwhile.
    CurlRun run =
        fetchThroughProxy(proxy.proxyUrl(), {"http://" + origin.endpoint().toString() + "/"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).body, "ok");
    EXPECT_EQ(request.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(tunnel.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // The request's connection closes without an answer, the tunnel gets its 500.
    Outcome requestOutcome = request.get();
    EXPECT_EQ(requestOutcome.answer, "");
    EXPECT_TRUE(requestOutcome.closed);
    Outcome tunnelOutcome = tunnel.get();
    EXPECT_EQ(tunnelOutcome.answer.substr(8, 5), " 500 ") << tunnelOutcome.answer;
    EXPECT_TRUE(tunnelOutcome.closed);
    for (const Outcome* outcome : {&requestOutcome, &tunnelOutcome}) {
        EXPECT_GE(outcome->milliseconds, 4500u);
        // Far below the system's own limit of about two minutes.
        EXPECT_LT(outcome->milliseconds, 30000u);
    }
    EXPECT_TRUE(proxy.waitForLog("Error connecting to " + target + ": Connection timed out"));
}

}  // namespace
}  // namespace zelk

// A server that switches protocols on a plain request: the proxy does not pass the offer
// on, so a 101 is an answer nobody asked for. The client gets the proxy's 502 and the
// server's connection, which no longer speaks HTTP, serves nothing else.

#include <gtest/gtest.h>

#include <string>

#include "support/net/curl_client.h"
#include "support/net/loopback_server.h"
#include "support/net/proxy_program.h"

namespace zelk {
namespace {

using test::CurlOptions;
using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::LoopbackServer;
using test::ProxyProgram;
using test::ReceivedRequest;

TEST(ProtocolUpgradeE2e, ASwitchOnAPlainRequestIsAnsweredWithTheProxysPage) {
    // Every request is answered with a switch and bytes of the other protocol behind it.
    LoopbackServer origin([](LoopbackConnection& connection) {
        ReceivedRequest request;
        while (connection.receiveRequest(request)) {
            const std::string answer =
                request.hasHeader("Upgrade")
                    ? "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"
                    : "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\n\r\n\x81\x05hello";
            if (!connection.send(answer)) return;
        }
    });
    ProxyProgram program;
    ASSERT_TRUE(program.start(""));
    CurlOptions options;
    options.extraArguments = {"-H", "Upgrade: websocket", "-H", "Connection: Upgrade"};
    const std::string base = "http://" + origin.endpoint().toString();
    CurlRun run = fetchThroughProxy(program.proxyUrl(), {base + "/one", base + "/two"}, options);
    ASSERT_EQ(run.responses.size(), 2u) << run.err;
    for (const auto& response : run.responses) {
        SCOPED_TRACE(response.head);
        EXPECT_EQ(response.statusLine().substr(9, 3), "502");
        EXPECT_NE(response.body.find("switched to a protocol the proxy does not pass on"),
                  std::string::npos)
            << response.body;
    }
    // Each request had a connection of its own: the switched one was not kept.
    EXPECT_EQ(origin.acceptedCount(), 2);
    EXPECT_TRUE(
        program.waitForLog("Unrequested protocol switch from " + origin.endpoint().toString()));
}

}  // namespace
}  // namespace zelk

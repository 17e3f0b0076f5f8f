// CONNECT tunnels end to end: the built program between a raw client socket (or curl) and
// loopback servers. The port check on a connection that stays usable, bytes both ways with
// the counts of the closing Debug line, the bytes sent right behind the CONNECT head, a
// dotless target, an unreachable target and the idle time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "net/socket.h"
#include "support/net/curl_client.h"
#include "support/net/loopback_port.h"
#include "support/net/loopback_server.h"
#include "support/net/proxy_program.h"
#include "support/net/raw_client.h"
#include "support/net/recording_origin.h"

namespace zelk {
namespace {

using test::CurlOptions;
using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::LoopbackServer;
using test::ProxyProgram;
using test::RawClient;
using test::ReceivedRequest;
using test::RecordingOrigin;

const std::string kEstablished = "Proxy-Agent: zelk/1.3.0\r\n\r\n";

std::string connectRequest(const std::string& target, const std::string& extra = {}) {
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + extra + "\r\n";
}

// Echoes what it receives until the bytes so far end with "END", then says "bye" and
// closes its side.
void echoUntilEnd(LoopbackConnection& connection) {
    std::string seen;
    while (seen.size() < 3 || seen.compare(seen.size() - 3, 3, "END") != 0) {
        std::string bytes = connection.receive();
        if (bytes.empty()) return;
        seen += bytes;
        if (!connection.send(bytes)) return;
    }
    connection.send("bye");
}

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
    return text;
}

TEST(TunnelE2e, RefusesAPortNotListedAndTunnelsToAListedOneOnTheSameConnection) {
    LoopbackServer echo(echoUntilEnd);
    const std::string target = echo.endpoint().toString();
    ProxyProgram proxy;
    ASSERT_TRUE(
        proxy.start("tunnel_ports = 443; " + std::to_string(echo.endpoint().port) + "\r\n"));
    RawClient client(proxy.endpoint());
    ASSERT_TRUE(client.connected());
    // A refused CONNECT with a body: the body is drained, the next request is read.
    ASSERT_TRUE(client.send(connectRequest("127.0.0.1:25", "Content-Length: 3\r\n") + "abc"));
    EXPECT_EQ(client.receiveUntil("\r\n\r\n"),
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_TRUE(proxy.waitForLog("Tunneling is disabled for port 25"));

    ASSERT_TRUE(client.send(connectRequest(target)));
    // The response object of the connection kept the code's phrase from the 400 before.
    EXPECT_EQ(client.receiveUntil("\r\n\r\n"), "HTTP/1.0 200 OK\r\n" + kEstablished);
    ASSERT_TRUE(client.send("hello END"));
    EXPECT_EQ(client.receiveBytes(12), "hello ENDbye");
    EXPECT_TRUE(client.closedByProxy());
}

TEST(TunnelE2e, RelaysBothWaysFirstTheEarlyBytesAndLogsTheCounts) {
    LoopbackServer echo(echoUntilEnd);
    const std::string target = echo.endpoint().toString();
    ProxyProgram proxy;
    ASSERT_TRUE(proxy.start("tunnel_ports = *\r\n"));
    RawClient client(proxy.endpoint());
    ASSERT_TRUE(client.connected());
    // The early bytes travel in the same write as the head, so the proxy reads them with it.
    ASSERT_TRUE(client.send(connectRequest(target) + "EARLY"));
    EXPECT_EQ(client.receiveUntil("\r\n\r\n"), "HTTP/1.0 200 \r\n" + kEstablished);
    EXPECT_EQ(client.receiveBytes(5), "EARLY");

    const std::string payload = pattern(300000);
    ASSERT_TRUE(client.send(payload + "END"));
    EXPECT_EQ(client.receiveBytes(payload.size() + 3), payload + "END");
    EXPECT_EQ(client.receiveBytes(3), "bye");
    EXPECT_TRUE(client.closedByProxy()) << "the server's close ends the client connection";

    const std::string upload = std::to_string(5 + payload.size() + 3);
    const std::string download = std::to_string(5 + payload.size() + 3 + 3);
    EXPECT_TRUE(proxy.waitForLog("Tunnelling to " + target + ", user: "));
    EXPECT_TRUE(proxy.waitForLog("Tunnel to " + target + " closed. User: , download: " + download +
                                 ", upload: " + upload + ", time: "))
        << proxy.logText();
}

TEST(TunnelE2e, TunnelsToADotlessHostForAProxyUser) {
    RecordingOrigin origin([](LoopbackConnection& connection, const ReceivedRequest&, int) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\ntunnel!");
        return true;
    });
    ProxyProgram proxy;
    ASSERT_TRUE(proxy.start("tunnel_ports = " + std::to_string(origin.endpoint().port) +
                            "\r\nuser = alice:secret\r\n"));
    const std::string target = "localhost:" + std::to_string(origin.endpoint().port);

    // Without credentials the CONNECT is challenged. (First: a login below is remembered
    // for this client's address.)
    RawClient client(proxy.endpoint());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(connectRequest(target)));
    EXPECT_EQ(client.receiveUntil("\r\n\r\n"),
              "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
              "realm=\"Proxy Authentication\"\r\nContent-Length: 0\r\nConnection: "
              "Keep-Alive\r\n\r\n");
    client.close();

    const std::string url = "http://" + target + "/x";
    CurlOptions options;
    options.extraArguments = {"-p", "--proxy-user", "alice:secret"};
    CurlRun run = fetchThroughProxy(proxy.proxyUrl(), {url}, options);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).body, "tunnel!");
    EXPECT_TRUE(proxy.waitForLog("Tunnelling to " + target + ", user: alice"));
    EXPECT_EQ(proxy.logText().find("Only HTTP requests are supported"), std::string::npos);
}

TEST(TunnelE2e, AnUnreachableTargetGets500AndTheConnectionCloses) {
    int port = test::unusedLoopbackPort();
    ASSERT_NE(port, 0);
    ProxyProgram proxy;
    ASSERT_TRUE(proxy.start("tunnel_ports = all\r\n"));
    RawClient client(proxy.endpoint());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(connectRequest("127.0.0.1:" + std::to_string(port))));
    std::string answer = client.receiveUntil("\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 500 ") << answer;
    EXPECT_EQ(answer.substr(answer.find("\r\n")), "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(client.closedByProxy());
}

TEST(TunnelE2e, AnIdleTunnelClosesAfterTheTunnelTimeout) {
    LoopbackServer quiet;  // holds its connections open and says nothing
    const std::string target = quiet.endpoint().toString();
    ProxyProgram proxy;
    ASSERT_TRUE(proxy.start("tunnel_ports = *\r\ntunnel_timeout = 5\r\n"));
    RawClient client(proxy.endpoint());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(connectRequest(target)));
    ASSERT_EQ(client.receiveUntil("\r\n\r\n"), "HTTP/1.0 200 \r\n" + kEstablished);
    auto opened = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.closedByProxy());
    auto idle = std::chrono::steady_clock::now() - opened;
    EXPECT_GE(idle, std::chrono::milliseconds(4900));
    EXPECT_LT(idle, std::chrono::seconds(12));
    EXPECT_TRUE(proxy.waitForLog("Tunnel to " + target +
                                 " closed. User: , download: 0, upload: 0, time: 5."));
}

}  // namespace
}  // namespace zelk

// IPv6 end to end: the built program listening on [::1] or on both families at [::],
// between curl or a raw client and origins that listen on ::1 only. Forwarding to an IPv6
// literal and to a name that has only IPv6 addresses (or whose IPv4 address refuses), a
// CONNECT to "[::1]:port", access lists with IPv6 entries, and the client address in
// X-Forwarded-For and the log lines.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "net/socket.h"
#include "support/net/curl_client.h"
#include "support/net/loopback_port.h"
#include "support/net/loopback_server.h"
#include "support/net/proxy_program.h"
#include "support/net/raw_client.h"
#include "support/runtime/child_process.h"

namespace zelk {
namespace {

using test::CurlOptions;
using test::CurlResponse;
using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::LoopbackServer;
using test::ProxyProgram;
using test::RawClient;
using test::ReceivedRequest;

// An origin on ::1 only that answers "ok" and remembers what it received.
class Ipv6Origin {
public:
    Ipv6Origin()
        : server_(
              [this](LoopbackConnection& connection) {
                  ReceivedRequest request;
                  while (connection.receiveRequest(request)) {
                      {
                          std::lock_guard lock(mutex_);
                          requests_.push_back(request);
                      }
                      connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                  }
              },
              "[::1]") {}

    int port() const { return server_.endpoint().port; }
    std::string url(const std::string& host = "[::1]") const {
        return "http://" + host + ":" + std::to_string(port()) + "/page";
    }
    std::vector<ReceivedRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;  // guards requests_
    std::vector<ReceivedRequest> requests_;
    LoopbackServer server_;  // last: its threads use the members above
};

int statusOf(const CurlResponse& response) {
    std::string line = response.statusLine();
    return line.size() >= 12 ? std::atoi(line.substr(9, 3).c_str()) : 0;
}

// One request by curl through the proxy; curl must not read the brackets of an IPv6 URL
// as its own globbing syntax. from, when given, is the local address curl sends from.
CurlResponse fetch(const ProxyProgram& proxy, const std::string& url,
                   const std::string& from = {}) {
    CurlOptions options;
    options.extraArguments = {"--globoff"};
    if (!from.empty())
        options.extraArguments.insert(options.extraArguments.end(), {"--interface", from});
    CurlRun run = fetchThroughProxy(proxy.proxyUrl(), {url}, options);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    if (run.responses.empty()) return {};
    return run.responses[0];
}

TEST(Ipv6E2e, AnswersOnIpv6LoopbackAndForwardsToAnOriginThatHasOnlyIpv6) {
    Ipv6Origin origin;
    ProxyProgram proxy;
    ASSERT_TRUE(proxy.start("", "[::1]"));
    CurlResponse response = fetch(proxy, origin.url());
    EXPECT_EQ(statusOf(response), 200) << response.head;
    EXPECT_EQ(response.body, "ok");

    std::vector<ReceivedRequest> requests = origin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].line(), "GET /page HTTP/1.1");
    EXPECT_EQ(requests[0].header("Host"), "[::1]:" + std::to_string(origin.port()));
    EXPECT_EQ(requests[0].header("X-Forwarded-For"), "::1");

    std::string log = proxy.logText();
    EXPECT_NE(log.find("Listening for requests on: " + proxy.endpoint().toString()),
              std::string::npos);
    EXPECT_NE(log.find("Connect from [::1]:"), std::string::npos) << log;
    EXPECT_NE(log.find("Connected to [::1]:" + std::to_string(origin.port())), std::string::npos)
        << log;
}

TEST(Ipv6E2e, TheIpv6WildcardServesBothFamiliesAndNamesIpv4ClientsAsIpv4) {
    Ipv6Origin origin;
    ProxyProgram proxy;
    ASSERT_TRUE(proxy.start("", "[::]"));
    for (const std::string proxyHost : {"127.0.0.1", "[::1]"}) {
        SCOPED_TRACE(proxyHost);
        std::string proxyUrl = "http://" + proxyHost + ":" + std::to_string(proxy.endpoint().port);
        CurlOptions options;
        options.extraArguments = {"--globoff"};
        CurlRun run = fetchThroughProxy(proxyUrl, {origin.url()}, options);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.responses.at(0).body, "ok");
    }
    std::vector<ReceivedRequest> requests = origin.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The IPv4 loopback client is 127.0.0.1, which gets no X-Forwarded-For, not
    // ::ffff:127.0.0.1.
    EXPECT_FALSE(requests[0].hasHeader("X-Forwarded-For")) << requests[0].head;
    EXPECT_EQ(requests[1].header("X-Forwarded-For"), "::1");
    std::string log = proxy.logText();
    EXPECT_NE(log.find("Connect from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_EQ(log.find("::ffff:"), std::string::npos) << log;
}

TEST(Ipv6E2e, TunnelsToABracketedIpv6Target) {
    LoopbackServer echo(
        [](LoopbackConnection& connection) {
            for (std::string bytes; !(bytes = connection.receive()).empty();) {
                if (!connection.send(bytes)) return;
            }
        },
        "[::1]");
    const std::string target = echo.endpoint().toString();
    ASSERT_EQ(target.substr(0, 6), "[::1]:");
    ProxyProgram proxy;
    ASSERT_TRUE(
        proxy.start("tunnel_ports = " + std::to_string(echo.endpoint().port) + "\r\n", "[::1]"));
    RawClient client(proxy.endpoint());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    std::string answer = client.receiveUntil("\r\n\r\n");
    EXPECT_EQ(answer.substr(8, 5), " 200 ") << answer;
    ASSERT_TRUE(client.send("through six"));
    EXPECT_EQ(client.receiveBytes(11), "through six");
    client.close();
    EXPECT_TRUE(proxy.waitForLog("Tunnelling to " + target + ", user: "));
}

TEST(Ipv6E2e, Ipv6AccessListsAdmitAndRefuse) {
    Ipv6Origin origin;
    struct Expectation {
        const char* from;
        int status;
        const char* denied;  // the address the refusal names
    };
    struct Row {
        const char* name;
        const char* config;
        std::vector<Expectation> expected;
    };
    const Row rows[] = {
        {"allow ::1, deny the rest",
         "client_ip_allow = ::1\r\nclient_ip_deny = *\r\n",
         {{"::1", 200, ""}, {"127.0.0.1", 403, "127.0.0.1"}}},
        {"deny an IPv6 prefix",
         "client_ip_deny = [::1]/128\r\n",
         {{"::1", 403, "::1"}, {"127.0.0.1", 200, ""}}},
        {"allow IPv4 loopback, deny all",
         "client_ip_allow = 127.0.0.0/8\r\nclient_ip_deny = all\r\n",
         {{"::1", 403, "::1"}, {"127.0.0.1", 200, ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProxyProgram proxy;
        ASSERT_TRUE(proxy.start(row.config, "[::]"));
        for (const Expectation& expected : row.expected) {
            SCOPED_TRACE(expected.from);
            bool v6 = std::string(expected.from) == "::1";
            std::string proxyUrl = std::string("http://") + (v6 ? "[::1]" : "127.0.0.1") + ":" +
                                   std::to_string(proxy.endpoint().port);
            CurlOptions options;
            options.extraArguments = {"--globoff", "--interface", expected.from};
            CurlRun run = fetchThroughProxy(proxyUrl, {origin.url()}, options);
            ASSERT_EQ(run.exitStatus, 0) << run.err;
            CurlResponse response = run.responses.at(0);
            EXPECT_EQ(statusOf(response), expected.status) << response.head;
            if (expected.status == 403) {
                EXPECT_TRUE(proxy.waitForLog(std::string("Denied access to ") + expected.denied));
            } else {
                EXPECT_EQ(response.body, "ok");
            }
        }
    }
}

TEST(Ipv6E2e, AUserBoundToAnIpv6AddressIsRecognisedFromIt) {
    Ipv6Origin origin;
    ProxyProgram proxy;
    ASSERT_TRUE(proxy.start("user = alice:::[::1]\r\nuser = bob:pw\r\n", "[::]"));
    struct Row {
        const char* from;
        const char* proxyHost;
        int status;
    };
    for (const Row& row : {Row{"::1", "[::1]", 200}, Row{"127.0.0.1", "127.0.0.1", 407}}) {
        SCOPED_TRACE(row.from);
        CurlOptions options;
        options.extraArguments = {"--globoff", "--interface", row.from};
        CurlRun run = fetchThroughProxy(
            std::string("http://") + row.proxyHost + ":" + std::to_string(proxy.endpoint().port),
            {origin.url()}, options);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(statusOf(run.responses.at(0)), row.status) << run.responses.at(0).head;
    }
}

TEST(Ipv6E2e, AdministrationIsOpenToIpv6LoopbackUntilTheListSaysOtherwise) {
    {
        SCOPED_TRACE("empty administrator list");
        ProxyProgram proxy;
        ASSERT_TRUE(proxy.start("", "[::1]"));
        CurlRun run =
            fetchThroughProxy("", {proxy.url("/filters")}, {.extraArguments = {"--globoff"}});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(statusOf(run.responses.at(0)), 200) << run.responses.at(0).head;
    }
    {
        SCOPED_TRACE("administrators elsewhere");
        ProxyProgram proxy;
        ASSERT_TRUE(proxy.start("admin_ip_allow = fd00::/8\r\nadmin_ip_deny = *\r\n", "[::1]"));
        CurlRun run =
            fetchThroughProxy("", {proxy.url("/filters")}, {.extraArguments = {"--globoff"}});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(statusOf(run.responses.at(0)), 403) << run.responses.at(0).head;
        EXPECT_TRUE(proxy.waitForLog("Denied administrative access to ::1"));
    }
}

// Runs the program in a mount namespace of its own in which /etc/hosts is the given file,
// so that names resolve as the test wants them to on this machine alone. Empty when this
// system does not allow it (it takes the right to make mounts).
std::vector<std::string> withHostsFile(const std::string& hostsFile) {
    std::vector<std::string> wrapper = {
        "/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
        hostsFile};
    std::vector<std::string> probe = wrapper;
    probe.push_back("/bin/true");
    test::ProcessResult result = test::runProcess(probe);
    if (result.exitStatus != 0) return {};
    return wrapper;
}

TEST(Ipv6E2e, ANameWithOnlyIpv6AddressesOrARefusingIpv4OneIsReachedOverIpv6) {
    Ipv6Origin origin;
    // Nothing listens on 127.0.0.1 at the origin's port: the IPv4 address of a name that
    // has both refuses, and its IPv6 one is the way on.
    ListeningSocket v4probe;
    if (!v4probe.listen(Endpoint("127.0.0.1", origin.port()))) {
        GTEST_SKIP() << "the origin's port is taken on 127.0.0.1";
    }
    v4probe.close();
    ProxyProgram proxy;
    proxy.directory().write("hosts",
                            "127.0.0.1 localhost\n::1 only-six.test\n"
                            "127.0.0.1 both.test\n::1 both.test\n");
    std::vector<std::string> wrapper = withHostsFile(proxy.directory().path("hosts"));
    if (wrapper.empty()) GTEST_SKIP() << "no mount namespace for a hosts file of the test's own";
    ASSERT_TRUE(proxy.start("", "127.0.0.1", wrapper));
    for (const char* host : {"only-six.test", "both.test"}) {
        SCOPED_TRACE(host);
        CurlResponse response = fetch(proxy, origin.url(host));
        EXPECT_EQ(statusOf(response), 200) << response.head;
        EXPECT_EQ(response.body, "ok");
    }
    std::vector<ReceivedRequest> requests = origin.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Host"), "only-six.test:" + std::to_string(origin.port()));
}

}  // namespace
}  // namespace zelk
